// The cache path only ever holds a complete image: the body is streamed into a hidden part file
// beside it, checked (qcow2 magic, Content-Length, then qemu-img), synced and renamed into
// place. A lock file per image keeps two runs from downloading the same image at once; the
// second one waits and then finds the image. Part files left by a killed run are removed by the
// next download.
#include "store/image_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "store/os_images.h"
#include "store/vm_paths.h"
#include "sys/curl_library.h"
#include "sys/fatal_error.h"
#include "sys/fd.h"
#include "sys/file_io.h"
#include "sys/run.h"
#include "sys/signals.h"

namespace korvel {

namespace {

constexpr char kQcow2Magic[] = {'Q', 'F', 'I', '\xfb'};
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kLowSpeedBytesPerSecond = 1024;
constexpr long kLowSpeedSeconds = 60;
constexpr long kMaxRedirects = 9;
constexpr long kBufferSize = 256L * 1024;

struct Download {
  const CurlLibrary* api = nullptr;
  CURL* handle = nullptr;
  int fd = -1;
  std::string partPath;
  curl_off_t written = 0;
  char head[sizeof kQcow2Magic] = {};
  size_t headLength = 0;
  bool notQcow2 = false;
  bool badStatus = false;
  int writeErrno = 0;
  bool progress = false;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point lastDraw;
  bool drewProgress = false;
};

size_t onBody(char* data, size_t size, size_t count, void* userp) {
  auto* d = static_cast<Download*>(userp);
  size_t n = size * count;
  if (d->headLength == 0) {
    long status = 0;
    d->api->easyGetinfo(d->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status >= 300) {
      d->badStatus = true;
      return 0;
    }
  }
  if (d->headLength < sizeof kQcow2Magic) {
    // The first bytes decide whether this is an image at all; they may arrive in pieces.
    size_t take = std::min(n, sizeof kQcow2Magic - d->headLength);
    std::memcpy(d->head + d->headLength, data, take);
    d->headLength += take;
    if (std::memcmp(d->head, kQcow2Magic, d->headLength) != 0) {
      d->notQcow2 = true;
      return 0;
    }
  }
  if (!writeFully(d->fd, std::string_view(data, n))) {
    d->writeErrno = errno;
    return 0;
  }
  d->written += static_cast<curl_off_t>(n);
  return n;
}

std::string humanBytes(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  while (bytes >= 1024 && u < 4) bytes /= 1024, ++u;
  char buf[32];
  std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
  return buf;
}

int onProgress(void* userp, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* d = static_cast<Download*>(userp);
  if (caughtSignal() != 0) return 1;  // aborts the transfer; the command then unwinds
  auto t = std::chrono::steady_clock::now();
  if (!d->progress || (d->drewProgress && t - d->lastDraw < std::chrono::milliseconds(250))) {
    return 0;
  }
  d->lastDraw = t;
  d->drewProgress = true;
  double secs = std::chrono::duration<double>(t - d->started).count();
  double rate = secs > 0 ? static_cast<double>(now) / secs : 0;
  std::string line;
  char buf[64];
  if (total > 0) {
    std::snprintf(buf, sizeof buf, "%5.1f%% ",
                  100.0 * static_cast<double>(now) / static_cast<double>(total));
    line += buf;
    line += humanBytes(static_cast<double>(now)) + " of " + humanBytes(static_cast<double>(total));
  } else {
    line += humanBytes(static_cast<double>(now));
  }
  line += ", " + humanBytes(rate) + "/s";
  if (total > 0 && rate > 0) {
    auto left = static_cast<long>(static_cast<double>(total - now) / rate);
    std::snprintf(buf, sizeof buf, ", %ld:%02ld left", left / 60, left % 60);
    line += buf;
  }
  std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
  std::fflush(stderr);
  return 0;
}

struct CurlDeleter {
  const CurlLibrary* api;
  void operator()(CURL* c) const { api->easyCleanup(c); }
};

enum class Outcome { kDone, kNotFound };

// One GET of `url` into d.fd. Returns kNotFound for a 404 answer when the caller may try an
// archive address; throws for every other failure.
Outcome fetchOnce(const std::string& url, const std::string& cachePath, Download& d,
                  bool mayFallBack) {
  const CurlLibrary& api = *d.api;
  std::unique_ptr<CURL, CurlDeleter> curl(api.easyInit(), CurlDeleter{&api});
  if (!curl) fatal("download " + url + ": cannot set up the HTTPS client");
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  d.handle = c;
  api.easySetopt(c, CURLOPT_URL, url.c_str());
  api.easySetopt(c, CURLOPT_ERRORBUFFER, error);
  api.easySetopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  api.easySetopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  api.easySetopt(c, CURLOPT_PROTOCOLS_STR, "https");
  api.easySetopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  api.easySetopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  api.easySetopt(c, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
  api.easySetopt(c, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  api.easySetopt(c, CURLOPT_BUFFERSIZE, kBufferSize);
  api.easySetopt(c, CURLOPT_FAILONERROR, 0L);
  api.easySetopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easySetopt(c, CURLOPT_WRITEFUNCTION, onBody);
  api.easySetopt(c, CURLOPT_WRITEDATA, &d);
  api.easySetopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  api.easySetopt(c, CURLOPT_XFERINFODATA, &d);
  api.easySetopt(c, CURLOPT_NOPROGRESS, 0L);
  d.started = std::chrono::steady_clock::now();

  CURLcode rc = api.easyPerform(c);
  throwIfInterrupted();
  if (d.drewProgress) {
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    d.drewProgress = false;
  }
  long status = 0;
  api.easyGetinfo(c, CURLINFO_RESPONSE_CODE, &status);
  bool success = status >= 200 && status < 300;
  if (d.badStatus || (rc == CURLE_OK && !success)) {
    if (status == 404 && mayFallBack) return Outcome::kNotFound;
    std::string msg = "download " + url + ": HTTP status " + std::to_string(status);
    if (status == 404 || status == 410) {
      msg += "\nThe distribution may have moved the image. A file placed by hand at " + cachePath +
             " is used as the cached image.";
    }
    fatal(msg);
  }
  if (d.notQcow2) {
    fatal("download " + url +
          ": the answer is not a qcow2 image (it does not begin with the "
          "qcow2 magic bytes); nothing was cached");
  }
  if (rc == CURLE_WRITE_ERROR && d.writeErrno != 0) fatalErrno("write", d.partPath, d.writeErrno);
  if (rc != CURLE_OK) {
    std::string reason = error[0] != '\0' ? error : api.easyStrerror(rc);
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      curl_off_t connected = 0;
      api.easyGetinfo(c, CURLINFO_APPCONNECT_TIME_T, &connected);
      reason = (connected == 0 ? "no connection within " + std::to_string(kConnectTimeoutSeconds) +
                                     " seconds ("
                               : "the transfer stayed below 1 KiB/s for " +
                                     std::to_string(kLowSpeedSeconds) + " seconds (") +
               reason + ")";
    }
    fatal("download " + url + ": " + reason);
  }
  if (d.headLength < sizeof kQcow2Magic) {
    fatal("download " + url + ": the answer is not a qcow2 image (" + std::to_string(d.written) +
          " bytes); nothing was cached");
  }
  curl_off_t expected = -1;
  api.easyGetinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
  if (expected >= 0 && expected != d.written) {
    fatal("download " + url + ": the body ended after " + std::to_string(d.written) + " of " +
          std::to_string(expected) + " bytes");
  }
  return Outcome::kDone;
}

// Whether qemu-img check might open a file other than the image: a backing file when the
// header's backing file offset is set, an external data file when its incompatible feature bit 2
// is (version 3). qemu-img info opens neither, so it must see such an image alone first. The
// header fields are read as QEMU reads them: big-endian, version 2 without feature bits.
bool mayOpenAnotherFile(int fd) {
  unsigned char header[80];
  if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return true;
  auto field = [&header](size_t at, size_t size) {
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) value = value << 8 | header[at + i];
    return value;
  };
  uint64_t version = field(4, 4);
  if (version != 2 && version != 3) return true;
  if (field(8, 8) != 0) return true;
  return version == 3 && (field(72, 8) & 4) != 0;
}

// The image QEMU will open for every guest of this OS must stand alone: a backing file or an
// external data file in its header would make every guest read that host file through its
// disk, and a body cut short must not pass for an image. qemu-img reads the header as QEMU will.
// The two runs go at once unless check could open a file the header names.
void checkImage(const std::string& url, const std::string& partPath, int partFd) {
  auto refuse = [&url](const std::string& why) {
    fatal("download " + url +
          ": nothing was cached, the answer is not a plain, whole qcow2 image: " + why);
  };
  std::vector<std::string> infoArgv = {"qemu-img", "info", "--output=json", partPath};
  std::vector<std::string> checkArgv = {"qemu-img", "check", "-q", "-f", "qcow2", partPath};
  RunResult info;
  std::optional<RunResult> check;
  if (mayOpenAnotherFile(partFd)) {
    info = run(infoArgv);
  } else {
    std::vector<RunResult> both = runTogether({infoArgv, checkArgv});
    info = std::move(both[0]);
    check = std::move(both[1]);
  }
  if (!info.started) refuse(withStartFailure("it cannot be checked", info, "qemu-img"));
  if (!info.succeeded()) refuse("qemu-img cannot read it:\n" + info.output);
  const std::string& json = info.output;
  if (json.find("\"format\": \"qcow2\"") == std::string::npos) refuse("its format is not qcow2");
  if (json.find("\"backing-filename\"") != std::string::npos ||
      json.find("\"full-backing-filename\"") != std::string::npos) {
    refuse("its header names a backing file");
  }
  if (json.find("\"data-file\"") != std::string::npos) refuse("it names an external data file");
  if (!check) check = run(checkArgv);
  if (!check->succeeded()) {
    // The first lines say enough; a cut image gives one line per missing cluster.
    std::string said = check->output;
    size_t at = 0;
    for (int lines = 0; lines < 3 && at != std::string::npos; ++lines) {
      at = said.find('\n', at == 0 ? 0 : at + 1);
    }
    if (at != std::string::npos && at + 1 < said.size()) said = said.substr(0, at) + "\n...";
    refuse("qemu-img check finds it damaged or incomplete:\n" + said);
  }
}

void removeLeftovers(const std::string& partPrefix) {
  DIR* dir = ::opendir(std::string(imagesDir).c_str());
  if (dir == nullptr) return;
  while (dirent* e = ::readdir(dir)) {
    if (std::strncmp(e->d_name, partPrefix.c_str(), partPrefix.size()) == 0) {
      ::unlink(joinPath({imagesDir, e->d_name}).c_str());
    }
  }
  ::closedir(dir);
}

mode_t currentUmask() {
  mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// Removes the part file on every way out unless it was renamed into place.
struct PartFile {
  std::string path;
  Fd fd;
  bool kept = false;
  ~PartFile() {
    if (!kept && !path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

std::string archiveURL(const std::string& url) {
  const std::string from = "https://download.fedoraproject.org/pub/fedora/linux/";
  const std::string to = "https://archives.fedoraproject.org/pub/archive/fedora/linux/";
  if (url.compare(0, from.size(), from) != 0) return "";
  return to + url.substr(from.size());
}

void ensureBaseImage(const std::string& osName) {
  OSImage image = lookupOS(osName);
  std::string cachePath = imagePath(osName);
  if (pathExists(cachePath)) return;

  std::string lockPath = joinPath({imagesDir, "." + image.Filename + ".lock"});
  Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!lock.valid()) fatalSys("open", lockPath);
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) fatalSys("lock", lockPath);
  }
  if (pathExists(cachePath)) return;

  std::string partPrefix = "." + image.Filename + ".part-";
  removeLeftovers(partPrefix);

  const CurlLibrary& api = curlLibrary("download " + image.URL);
  std::printf("Downloading %s cloud image...\n", image.Name.c_str());
  std::fflush(stdout);

  PartFile part;
  std::string tmpl = joinPath({imagesDir, partPrefix + "XXXXXX"});
  part.fd.reset(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (!part.fd.valid()) fatalSys("create", tmpl);
  part.path = tmpl;
  // Every guest's disk reads through this file: no one but root may change it.
  if (::fchmod(part.fd.get(), 0644 & ~currentUmask()) != 0) fatalSys("chmod", part.path);

  Download d;
  d.api = &api;
  d.fd = part.fd.get();
  d.partPath = part.path;
  d.progress = ::isatty(STDERR_FILENO) == 1;
  std::string fallback = archiveURL(image.URL);
  std::string fetchedFrom = image.URL;
  if (fetchOnce(image.URL, cachePath, d, !fallback.empty()) == Outcome::kNotFound) {
    d.badStatus = false;
    fetchedFrom = fallback;
    fetchOnce(fallback, cachePath, d, false);
  }
  checkImage(fetchedFrom, part.path, part.fd.get());
  commitFile(part.fd.get(), part.path, cachePath);
  part.kept = true;
  if (part.fd.close() != 0) fatalSys("close", cachePath);
}

}  // namespace korvel
