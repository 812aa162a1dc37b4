/*
 * Computes SHA-256 and SHA-512 digests through a libcrypto loaded at run time. Digest is the base:
 * bytesDigest feeds it one piece, fileDigest a file in a read loop, and BackgroundDigest runs it
 * on a worker thread that follows a file as it grows. There the writer only raises a byte count
 * under a mutex, and the worker reads up to that count. hex() comes last in both classes, since it
 * finishes the digest.
 */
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
  // ctxNew marks the table as loaded; it is filled as a whole at the end, so a symbol that is not
  // found leaves it empty for another try.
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
  // Kept for hex(), which may fail long after the constructor's argument is gone.
  std::string context;
};

Digest::Digest(const std::string& algorithm, const std::string& context)
    : state_(std::make_unique<State>()) {
  state_->context = context;
  state_->api = &cryptoLibrary(context);
  // libcrypto knows more digests by name; the comparison limits callers to these two.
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

// Each byte gives two characters, high half first: 0xaf becomes "af". Sha256 gives 64 characters,
// sha512 128.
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

// The most the digest reads back at once: small enough to stay in the processor's cache
// between the read and the digest, large enough that the reads cost little.
constexpr size_t kDigestStep = size_t{256} * 1024;

}  // namespace

// The mutex guards fd, the two counts and the two flags. The digest and the buffer belong to the
// worker alone until it is joined; only then may hex() touch the digest.
struct BackgroundDigest::State {
  explicit State(const std::string& algorithm, const std::string& context)
      : digest(algorithm, context), buffer(kDigestStep) {}

  Digest digest;
  std::vector<char> buffer;
  std::mutex mutex;
  std::condition_variable changed;
  int fd = -1;
  uint64_t written = 0;   // the bytes of the file that are there to digest
  uint64_t digested = 0;  // the first of them the digest has taken
  bool done = false;      // no more bytes will come
  bool failed = false;
  std::thread worker;

  void run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      // Testing the condition under the lock means that a notification sent before the wait is not
      // lost.
      changed.wait(lock, [this] { return written > digested || done; });
      // With done set, the worker leaves only when it has caught up, or at once when failed is
      // set.
      if (written == digested || failed) return;
      // A backlog of 600 KiB is taken as 256, 256 and 88 KiB.
      const size_t take = static_cast<size_t>(std::min<uint64_t>(written - digested, kDigestStep));
      const auto at = static_cast<off_t>(digested);
      const int from = fd;
      // Released for the slow part, so that wrote() does not wait for a read or a digest; fd was
      // copied for that reason.
      lock.unlock();
      // From the page cache, leaving the writer's file offset alone.
      bool ok = preadFully(from, buffer.data(), take, at) == take &&
                digest.update(std::string_view(buffer.data(), take));
      lock.lock();
      // A read that yields fewer bytes than were announced counts as a failure too.
      if (!ok) {
        failed = true;
        return;
      }
      digested += take;
    }
  }
};

BackgroundDigest::BackgroundDigest(const std::string& algorithm, const std::string& context)
    : state_(std::make_unique<State>(algorithm, context)) {
  // A new thread inherits the signal mask of its creator, so everything is blocked before the
  // start and the caller's own mask is put back after it.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  // Captures the State and not the object; the destructor joins before the State is freed.
  state_->worker = std::thread([s = state_.get()] { s->run(); });
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

BackgroundDigest::~BackgroundDigest() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->done = true;
    state_->failed = true;  // a digest never asked for: the bytes left need not be read
  }
  state_->changed.notify_all();
  // Not joinable when hex() has already joined it. Destroying a thread that is still joinable
  // would end the program.
  if (state_->worker.joinable()) state_->worker.join();
}

bool BackgroundDigest::wrote(int fd, size_t count) {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.failed) return false;
    s.fd = fd;
    // Added after the fd is set and under the same lock, so the worker never sees a count without
    // its file.
    s.written += count;
  }
  s.changed.notify_one();
  return true;
}

std::string BackgroundDigest::hex() {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // Unlike the destructor this leaves failed alone, so the worker first digests what remains.
    s.done = true;
  }
  s.changed.notify_all();
  if (s.worker.joinable()) s.worker.join();
  // Read without the lock: after the join no other thread writes it.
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
    // A signal interrupted the read before any byte came; nothing is lost by repeating it.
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
