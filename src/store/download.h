#pragma once

// The HTTPS transfers of the image cache, through libcurl: HTTPS only, also after redirects (at
// most nine), certificates checked against the system's roots, the proxy variables honoured,
// a bound on the connection time and on a stalled transfer. One client serves the image and
// then its checksum list, so that the list comes over the connection the image came over.

#include <memory>
#include <string>

#include "sys/progress_line.h"

namespace korvel {

class BackgroundDigest;

/// One libcurl handle for the transfers of one download.
class HttpsClient {
 public:
  /// Loads libcurl; throws a FatalError beginning with `context` when it cannot.
  explicit HttpsClient(const std::string& context);
  ~HttpsClient();
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;

  struct State;
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

/// Where the body of downloadImage goes.
struct ImageSink {
  int fd = -1;                         ///< the part file
  std::string partPath;                ///< its path, for a write error
  std::string cachePath;               ///< where it will be cached, named on a 404
  BackgroundDigest* digest = nullptr;  ///< told of every byte written
  ProgressLine* progress = nullptr;    ///< shows how far it got; none when null
};

/// How downloadImage ended when it did not throw.
enum class ImageFetch { kDone, kNotFound };

/// One GET of `url` into the sink, which must begin with the qcow2 magic and, when the server
/// gave a length, have it. Returns kNotFound for a 404 when `mayFallBack`; throws for every
/// other failure ("download <url>: <reason>").
ImageFetch downloadImage(HttpsClient& client, const std::string& url, ImageSink& sink,
                         bool mayFallBack);

/// The answer to a GET of a small text.
struct TextFetch {
  std::string body;      ///< at most the limit
  std::string failure;   ///< why there is no body ("HTTP status 403", the client's error)
  bool tooLong = false;  ///< the failure is an answer longer than the limit
  bool offHost = false;  ///< the failure is a redirect to another host
};

/// One GET of `url`, keeping at most `limit` bytes: a longer answer is a failure. With
/// `sameHostOnly`, a redirect is followed only to an address on url's own host; one to another
/// host is a failure that names it.
TextFetch downloadText(HttpsClient& client, const std::string& url, size_t limit,
                       bool sameHostOnly = false);

/// The host of an https:// address ("cloud.debian.org"), or "" when `url` is no such address.
std::string hostOf(const std::string& url);

}  // namespace korvel
