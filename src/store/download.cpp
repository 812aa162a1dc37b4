/*
 * Runs HTTPS GETs through one libcurl handle, whose State links the download functions with the
 * callbacks. A download calls prepare, then sets its destination and write callback, then calls
 * perform; libcurl passes the body to onImageBody or onTextBody as it arrives. A callback that
 * returns less than it was given ends the transfer with a plain write error, so the reason is kept
 * in State where there is one, and the download functions look there before they judge the
 * CURLcode. Transfers on one client must run one after another.
 */
#include "store/download.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "store/qcow2.h"
#include "sys/curl_library.h"
#include "sys/digest.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"
#include "sys/signals.h"
#include "sys/time_scale.h"

namespace korvel {

namespace {

constexpr long kConnectTimeoutSeconds = 30;
// Below this rate for kLowSpeedSeconds a transfer is given up. prepare sets no bound on the total
// time, so a large image may take as long as it needs while it keeps moving.
constexpr long kLowSpeedBytesPerSecond = 1024;
constexpr long kLowSpeedSeconds = 60;
// libcurl counts against this when it follows redirects itself, and downloadText when it follows
// them by hand.
constexpr long kMaxRedirects = 9;
constexpr long kBufferSize = 256L * 1024;

}  // namespace

// What one client's transfers share with their callbacks. `sink` and `text` are borrowed from the
// caller of the download under way, and at most one of them is set during a transfer.
struct HttpsClient::State {
  const CurlLibrary* api = nullptr;
  CURL* handle = nullptr;
  char error[CURL_ERROR_SIZE] = {};

  // The transfer under way.
  ImageSink* sink = nullptr;
  std::string* text = nullptr;
  size_t textLimit = 0;
  bool textTooLong = false;
  // Bytes of the body that reached the file, compared with the announced length at the end.
  curl_off_t written = 0;
  char head[kQcow2Magic.size()] = {};
  size_t headLength = 0;
  bool notQcow2 = false;
  bool badStatus = false;
  // Stays 0 unless writing the file failed, which tells that failure from a digest that gave up.
  int writeErrno = 0;
};

namespace {

using State = HttpsClient::State;

// The status of the last response, so after followed redirects that of the final address; 0 when
// no response came.
long responseStatus(State& s) {
  long status = 0;
  s.api->easyGetinfo(s.handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

size_t onImageBody(char* data, size_t size, size_t count, void* userp) {
  auto* s = static_cast<State*>(userp);
  size_t n = size * count;
  // No byte has been taken yet, so the status is checked before anything is written and an error
  // page never reaches the part file.
  if (s->headLength == 0) {
    long status = responseStatus(*s);
    if (status < 200 || status >= 300) {
      s->badStatus = true;
      return 0;
    }
  }
  if (s->headLength < kQcow2Magic.size()) {
    // The first bytes decide whether this is an image at all; they may arrive in pieces.
    size_t take = std::min(n, kQcow2Magic.size() - s->headLength);
    std::memcpy(s->head + s->headLength, data, take);
    s->headLength += take;
    // Only the bytes gathered so far are compared. If one byte arrives first, headLength is 1 and
    // that byte alone is checked; the next call adds the rest.
    if (std::memcmp(s->head, kQcow2Magic.data(), s->headLength) != 0) {
      s->notQcow2 = true;
      return 0;
    }
  }
  std::string_view bytes(data, n);
  // The whole chunk is written, its magic bytes included, since `head` holds only a copy of them.
  if (!writeFully(s->sink->fd, bytes)) {
    s->writeErrno = errno;
    return 0;
  }
  // The digest is given the descriptor and a count, not the bytes, so this has to follow the
  // write.
  if (s->sink->digest != nullptr && !s->sink->digest->wrote(s->sink->fd, n)) return 0;
  s->written += static_cast<curl_off_t>(n);
  return n;
}

size_t onTextBody(char* data, size_t size, size_t count, void* userp) {
  auto* s = static_cast<State*>(userp);
  size_t n = size * count;
  // Checked before appending, so the body never exceeds the limit; an answer of exactly the limit
  // still passes.
  if (s->text->size() + n > s->textLimit) {
    s->textTooLong = true;
    return 0;
  }
  s->text->append(data, n);
  return n;
}

int onProgress(void* userp, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* s = static_cast<State*>(userp);
  // libcurl also calls this while no data flows, so a signal ends a stalled transfer too.
  if (caughtSignal() != 0) return 1;  // aborts the transfer; the command then unwinds
  if (s->sink != nullptr && s->sink->progress != nullptr) s->sink->progress->show(total, now);
  return 0;
}

// Sets the options every transfer shares and starts a fresh one for `url`.
void prepare(State& s, const std::string& url) {
  const CurlLibrary& api = *s.api;
  CURL* c = s.handle;
  // transferFailure takes a non-empty buffer as the reason, so a message from the previous
  // transfer must not remain.
  s.error[0] = '\0';
  s.written = 0;
  s.headLength = 0;
  s.notQcow2 = s.badStatus = s.textTooLong = false;
  s.writeErrno = 0;
  api.easySetopt(c, CURLOPT_URL, url.c_str());
  api.easySetopt(c, CURLOPT_ERRORBUFFER, s.error);
  // Set anew each time because downloadText may have switched it off on this same handle.
  api.easySetopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  api.easySetopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  api.easySetopt(c, CURLOPT_PROTOCOLS_STR, "https");
  api.easySetopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  api.easySetopt(
      c, CURLOPT_CONNECTTIMEOUT_MS,
      static_cast<long>(scaledBound(std::chrono::seconds(kConnectTimeoutSeconds)).count()));
  api.easySetopt(c, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
  api.easySetopt(
      c, CURLOPT_LOW_SPEED_TIME,
      static_cast<long>(scaledBoundSeconds(std::chrono::seconds(kLowSpeedSeconds)).count()));
  api.easySetopt(c, CURLOPT_BUFFERSIZE, kBufferSize);
  // HTTP error statuses do not fail the transfer in libcurl; the callers judge them and word the
  // message.
  api.easySetopt(c, CURLOPT_FAILONERROR, 0L);
  // Keeps libcurl from installing signal handlers of its own.
  api.easySetopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easySetopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  api.easySetopt(c, CURLOPT_XFERINFODATA, &s);
  // Without this libcurl never calls onProgress, and a caught signal would not stop the transfer.
  api.easySetopt(c, CURLOPT_NOPROGRESS, 0L);
  api.easySetopt(c, CURLOPT_WRITEDATA, &s);
}

// The client's reason for a failed transfer, with the time limit that ran out named.
std::string transferFailure(State& s, CURLcode rc) {
  std::string reason = s.error[0] != '\0' ? s.error : s.api->easyStrerror(rc);
  if (rc != CURLE_OPERATION_TIMEDOUT) return reason;
  curl_off_t connected = 0;
  s.api->easyGetinfo(s.handle, CURLINFO_APPCONNECT_TIME_T, &connected);
  return (connected == 0
              ? "no connection within " + std::to_string(kConnectTimeoutSeconds) + " seconds ("
              : "the transfer stayed below 1 KiB/s for " + std::to_string(kLowSpeedSeconds) +
                    " seconds (") +
         reason + ")";
}

// Clears the progress line first, so that later messages start on a clean line. An interruption is
// thrown before the caller sees `rc`, so a transfer that onProgress aborted is not reported as a
// failed download.
CURLcode perform(State& s) {
  CURLcode rc = s.api->easyPerform(s.handle);
  if (s.sink != nullptr && s.sink->progress != nullptr) s.sink->progress->clear();
  throwIfInterrupted();
  return rc;
}

}  // namespace

HttpsClient::HttpsClient(const std::string& context) : state_(std::make_unique<State>()) {
  state_->api = &curlLibrary(context);
  state_->handle = state_->api->easyInit();
  if (state_->handle == nullptr) fatal(context + ": cannot set up the HTTPS client");
}

HttpsClient::~HttpsClient() {
  if (state_->handle != nullptr) state_->api->easyCleanup(state_->handle);
}

// The order of the checks matters: the reasons recorded by onImageBody come first, since each of
// them also shows up as CURLE_WRITE_ERROR. Length checks come last, when the transfer itself has
// succeeded.
ImageFetch downloadImage(HttpsClient& client, const std::string& url, ImageSink& sink,
                         bool mayFallBack) {
  State& s = client.state();
  prepare(s, url);
  s.sink = &sink;
  s.text = nullptr;
  s.api->easySetopt(s.handle, CURLOPT_WRITEFUNCTION, onImageBody);
  CURLcode rc = perform(s);
  s.sink = nullptr;

  long status = responseStatus(s);
  bool success = status >= 200 && status < 300;
  // badStatus covers an error answer with a body, which the callback stopped. The second half
  // covers one without a body, for which the callback never ran and `rc` is CURLE_OK.
  if (s.badStatus || (rc == CURLE_OK && !success)) {
    if (status == 404 && mayFallBack) return ImageFetch::kNotFound;
    std::string msg = "download " + url + ": HTTP status " + std::to_string(status);
    if (status == 404 || status == 410) {
      msg += "\nThe distribution may have moved the image. A file placed by hand at " +
             sink.cachePath + " is used as the cached image.";
    }
    fatal(msg);
  }
  if (s.notQcow2) {
    fatal("download " + url +
          ": the answer is not a qcow2 image (it does not begin with the "
          "qcow2 magic bytes); nothing was cached");
  }
  if (rc == CURLE_WRITE_ERROR && s.writeErrno != 0)
    fatalErrno("write", sink.partPath, s.writeErrno);
  if (rc == CURLE_WRITE_ERROR && sink.digest != nullptr) {
    fatal("download " + url + ": the digest of the body could not be computed");
  }
  if (rc != CURLE_OK) fatal("download " + url + ": " + transferFailure(s, rc));
  // A body shorter than the magic matched as far as it went, or was empty, so the callback had no
  // ground to refuse it.
  if (s.headLength < kQcow2Magic.size()) {
    fatal("download " + url + ": the answer is not a qcow2 image (" + std::to_string(s.written) +
          " bytes); nothing was cached");
  }
  // libcurl reports -1 when the server gave no length; the comparison is then skipped.
  curl_off_t expected = -1;
  s.api->easyGetinfo(s.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
  if (expected >= 0 && expected != s.written) {
    fatal("download " + url + ": the body ended after " + std::to_string(s.written) + " of " +
          std::to_string(expected) + " bytes");
  }
  return ImageFetch::kDone;
}

std::string hostOf(const std::string& url) {
  const std::string scheme = "https://";
  if (url.compare(0, scheme.size(), scheme) != 0) return "";
  size_t end = url.find_first_of("/?#", scheme.size());
  std::string host =
      url.substr(scheme.size(), end == std::string::npos ? end : end - scheme.size());
  // Drops user information, up to the last "@". The path was cut off before, so an "@" in it does
  // not count. A port stays: "u@Host:8443" becomes "host:8443".
  if (size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

TextFetch downloadText(HttpsClient& client, const std::string& url, size_t limit,
                       bool sameHostOnly) {
  State& s = client.state();
  TextFetch answer;
  std::string address = url;
  for (long hop = 0;; ++hop) {
    prepare(s, address);
    // Redirects then come back as plain 3xx answers, and the loop checks each target before it is
    // requested.
    if (sameHostOnly) s.api->easySetopt(s.handle, CURLOPT_FOLLOWLOCATION, 0L);
    s.sink = nullptr;
    answer.body.clear();
    s.text = &answer.body;
    s.textLimit = limit;
    s.api->easySetopt(s.handle, CURLOPT_WRITEFUNCTION, onTextBody);
    CURLcode rc = perform(s);
    s.text = nullptr;
    long status = responseStatus(s);
    answer.tooLong = s.textTooLong;
    // Tested before `rc`, because stopping an overlong answer also makes the transfer fail with a
    // write error.
    if (s.textTooLong) {
      answer.failure = "it is longer than " + std::to_string(limit / 1024) + " KiB";
    } else if (rc != CURLE_OK) {
      answer.failure = transferFailure(s, rc);
    } else if (sameHostOnly && status >= 300 && status < 400) {
      char* next = nullptr;
      s.api->easyGetinfo(s.handle, CURLINFO_REDIRECT_URL, &next);
      // Copied because the string belongs to the handle, which the next round uses again.
      std::string target = next != nullptr ? next : "";
      // Each target is compared with the first address, not with the previous hop. A missing
      // target or one that is not https has the host "" and is refused here.
      if (hostOf(target).empty() || hostOf(target) != hostOf(url)) {
        answer.offHost = true;
        answer.failure = "it was redirected to " + (target.empty() ? "nowhere" : target) +
                         ", off " + hostOf(url) + ", the only host whose list counts";
      } else if (hop >= kMaxRedirects) {
        // hop is 0 for the first request, so at hop 9 nine redirects have been followed and a
        // tenth is refused.
        answer.failure = "more than " + std::to_string(kMaxRedirects) + " redirects";
      } else {
        address = target;
        continue;
      }
    } else if (status < 200 || status >= 300) {
      answer.failure = "HTTP status " + std::to_string(status);
    }
    break;
  }
  // An error page or a partial text must not pass for the answer, so a failure always comes with
  // an empty body.
  if (!answer.failure.empty()) answer.body.clear();
  return answer;
}

}  // namespace korvel
