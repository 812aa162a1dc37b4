#include "sys/digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "sys/fatal_error.h"
#include "sys/fd.h"
#include "sys/file_io.h"
#include "sys/shared_library.h"

namespace korvel {

namespace {

constexpr LibraryName kCrypto = {kCryptoLibraryName, "the digest library", "libssl3"};

struct CryptoLibrary {
  decltype(&EVP_MD_CTX_new) ctxNew = nullptr;
  decltype(&EVP_MD_CTX_free) ctxFree = nullptr;
  decltype(&EVP_get_digestbyname) digestByName = nullptr;
  decltype(&EVP_DigestInit_ex) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) final = nullptr;
};

const CryptoLibrary& cryptoLibrary(const std::string& context) {
  static CryptoLibrary api;
  if (api.ctxNew != nullptr) return api;
  void* library = loadLibrary(kCrypto, context);
  CryptoLibrary loaded;
  resolveSymbol(library, "EVP_MD_CTX_free", loaded.ctxFree, kCrypto, context);
  resolveSymbol(library, "EVP_get_digestbyname", loaded.digestByName, kCrypto, context);
  resolveSymbol(library, "EVP_DigestInit_ex", loaded.init, kCrypto, context);
  resolveSymbol(library, "EVP_DigestUpdate", loaded.update, kCrypto, context);
  resolveSymbol(library, "EVP_DigestFinal_ex", loaded.final, kCrypto, context);
  resolveSymbol(library, "EVP_MD_CTX_new", loaded.ctxNew, kCrypto, context);
  api = loaded;
  return api;
}

}  // namespace

struct Digest::State {
  const CryptoLibrary* api = nullptr;
  EVP_MD_CTX* ctx = nullptr;
  std::string context;
};

Digest::Digest(const std::string& algorithm, const std::string& context)
    : state_(std::make_unique<State>()) {
  state_->context = context;
  state_->api = &cryptoLibrary(context);
  const EVP_MD* md = algorithm == "sha256" || algorithm == "sha512"
                         ? state_->api->digestByName(algorithm.c_str())
                         : nullptr;
  if (md == nullptr) fatal(context + ": no digest " + algorithm + " in " + kCryptoLibraryName);
  state_->ctx = state_->api->ctxNew();
  if (state_->ctx == nullptr || state_->api->init(state_->ctx, md, nullptr) != 1) {
    fatal(context + ": cannot start a " + algorithm + " digest");
  }
}

Digest::~Digest() {
  if (state_->ctx != nullptr) state_->api->ctxFree(state_->ctx);
}

bool Digest::update(std::string_view bytes) {
  return state_->api->update(state_->ctx, bytes.data(), bytes.size()) == 1;
}

std::string Digest::hex() {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (state_->api->final(state_->ctx, value, &length) != 1) {
    fatal(state_->context + ": the digest could not be finished");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size_t{2} * length);
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[value[i] >> 4];
    out += kHex[value[i] & 15];
  }
  return out;
}

namespace {

// Four times the transfer's buffer: room for the digest to fall a little behind.
constexpr size_t kRingSize = 1 << 20;
// The most the digest takes of the ring at once: taking all it holds would leave the writer
// waiting until all of it is digested, and the two would take turns instead of overlapping.
constexpr size_t kDigestStep = kRingSize / 8;

}  // namespace

struct BackgroundDigest::State {
  explicit State(const std::string& algorithm, const std::string& context)
      : digest(algorithm, context), ring(kRingSize) {}

  Digest digest;
  std::vector<char> ring;
  std::mutex mutex;
  std::condition_variable changed;
  size_t start = 0;   // where the oldest byte not yet digested is
  size_t filled = 0;  // how many bytes wait in the ring
  bool done = false;  // no more bytes will come
  bool failed = false;
  std::thread worker;

  void run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return filled > 0 || done; });
      if (filled == 0) return;
      size_t take = std::min({filled, ring.size() - start, kDigestStep});
      const char* from = ring.data() + start;
      lock.unlock();
      bool ok = digest.update(std::string_view(from, take));
      lock.lock();
      if (!ok) failed = true;
      start = (start + take) % ring.size();
      filled -= take;
      changed.notify_all();
    }
  }
};

BackgroundDigest::BackgroundDigest(const std::string& algorithm, const std::string& context)
    : state_(std::make_unique<State>(algorithm, context)) {
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  state_->worker = std::thread([s = state_.get()] { s->run(); });
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

BackgroundDigest::~BackgroundDigest() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->done = true;
  }
  state_->changed.notify_all();
  if (state_->worker.joinable()) state_->worker.join();
}

bool BackgroundDigest::update(std::string_view bytes) {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  while (!bytes.empty() && !s.failed) {
    s.changed.wait(lock, [&s] { return s.filled < s.ring.size() || s.failed; });
    if (s.failed) break;
    size_t end = (s.start + s.filled) % s.ring.size();
    size_t room = std::min(s.ring.size() - s.filled, s.ring.size() - end);
    size_t take = std::min(room, bytes.size());
    std::copy_n(bytes.data(), take, s.ring.data() + end);
    s.filled += take;
    bytes.remove_prefix(take);
    s.changed.notify_all();
  }
  return !s.failed;
}

std::string BackgroundDigest::hex() {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.done = true;
  }
  s.changed.notify_all();
  if (s.worker.joinable()) s.worker.join();
  if (s.failed) fatal("the digest could not be computed");
  return s.digest.hex();
}

std::string bytesDigest(std::string_view bytes, const std::string& algorithm,
                        const std::string& context) {
  Digest digest(algorithm, context);
  if (!digest.update(bytes)) fatal(context + ": libcrypto failed");
  return digest.hex();
}

std::string fileDigest(const std::string& path, const std::string& algorithm) {
  struct stat st {};
  Fd fd = openToRead(path, st);
  if (!fd.valid()) fatalSys("open", path);
  if (!S_ISREG(st.st_mode)) fatal("digest " + path + ": not a regular file");
  Digest digest(algorithm, "digest " + path);
  std::string buf(1 << 20, '\0');
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fatalSys("read", path);
    if (n == 0) break;
    if (!digest.update(std::string_view(buf.data(), static_cast<size_t>(n)))) {
      fatal("digest " + path + ": libcrypto failed");
    }
  }
  return digest.hex();
}

}  // namespace korvel
