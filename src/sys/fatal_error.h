#pragma once

#include <stdexcept>
#include <string>

namespace korvel {

/// The one failure that ends a command; caught only in main, which prints it and exits with 2.
class FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& message)
      : std::runtime_error(message), message_(message) {}
  /// The whole message, NUL bytes included (what() stops at the first one).
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

/// Throws a FatalError carrying `message` exactly.
[[noreturn]] void fatal(const std::string& message);

/// Throws a FatalError "<op> <path>: <strerror(errno)>"; errno is read at the call.
[[noreturn]] void fatalSys(const std::string& op, const std::string& path);

/// Throws a FatalError "<op> <path>: <strerror(err)>".
[[noreturn]] void fatalErrno(const std::string& op, const std::string& path, int err);

/// The text main writes to standard error for a failure: "panic: ", the message with a tab after
/// every line feed inside it, and a final line feed.
std::string panicText(const std::string& message);

}  // namespace korvel
