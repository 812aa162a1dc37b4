#pragma once

// A SHA-2 digest computed as bytes stream past, through OpenSSL's libcrypto: its EVP digests
// use the processor's SHA extensions and vector units, several times faster than a plain C
// loop and than the kernel's AF_ALG sockets (a system call for every piece, and a socket
// family that containers often forbid). libcrypto is already on every host that has libcurl,
// which is built against it; like libcurl it is loaded only when a digest is first needed.

#include <memory>
#include <string>
#include <string_view>

namespace korvel {

/// The file name loaded, the soname of Debian's libssl3.
inline constexpr char kCryptoLibraryName[] = "libcrypto.so.3";

/// A running digest of one algorithm, "sha256" or "sha512".
class Digest {
 public:
  /// Starts a digest of `algorithm`; throws a FatalError beginning with `context` when libcrypto
  /// cannot be loaded or the algorithm is unknown.
  Digest(const std::string& algorithm, const std::string& context);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  /// Adds `bytes`; false when libcrypto reports a failure.
  bool update(std::string_view bytes);
  /// The digest of everything added, as lower-case hexadecimal; ends the digest. Throws a
  /// FatalError beginning with the context when libcrypto reports a failure.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// A Digest of a file being written, computed on a thread of its own while the writer goes on:
/// the thread reads the bytes back from the file (from the page cache, where they just went)
/// as the writer says they were written, so that the writer copies nothing for the digest and
/// a digest about as fast as the transfer hardly slows it. The digest is of the bytes the file
/// holds, the ones every later reader sees. The thread blocks every signal: they reach the
/// caller's thread.
class BackgroundDigest {
 public:
  /// Starts the digest and its thread; throws as Digest does.
  BackgroundDigest(const std::string& algorithm, const std::string& context);
  /// Stops the thread, also when hex() was never called.
  ~BackgroundDigest();
  BackgroundDigest(const BackgroundDigest&) = delete;
  BackgroundDigest& operator=(const BackgroundDigest&) = delete;

  /// Says that `count` more bytes were written to the file open at `fd`, after those said
  /// before (the file holds nothing else before them); false once the digest failed.
  bool wrote(int fd, size_t count);
  /// Waits until every byte said to be written is digested and returns Digest::hex(); throws
  /// as it, and when a byte could not be read back.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// The digest of the regular file at `path` by `algorithm`, in lower-case hexadecimal, read in
/// pieces of fixed size; throws the system error naming the path.
std::string fileDigest(const std::string& path, const std::string& algorithm);

/// The digest of `bytes` by `algorithm`, in lower-case hexadecimal; throws a FatalError
/// beginning with `context` when libcrypto cannot be loaded or fails.
std::string bytesDigest(std::string_view bytes, const std::string& algorithm,
                        const std::string& context);

}  // namespace korvel
