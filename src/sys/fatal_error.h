#pragma once

#include <stdexcept>
#include <string>

namespace korvel {

/// Where a failure was raised. SourceLocation's shape, built on the compiler builtins
/// that both GCC 12 and the clang 14 of the fuzz build have.
struct SourceLocation {
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE()) {
    return SourceLocation{file, line};
  }
  const char* file_name() const { return file; }
  unsigned line() const { return lineNumber; }

  const char* file = "";
  unsigned lineNumber = 0;
};

/// The one failure that ends a command; caught only in main, which prints it and exits with
/// its status (2, or 128 + the signal for a command ended by SIGINT, SIGTERM or SIGHUP).
class FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& message, int exitStatus = 2,
                      SourceLocation where = SourceLocation::current())
      : std::runtime_error(message), message_(message), exitStatus_(exitStatus), where_(where) {}
  /// The whole message, NUL bytes included (what() stops at the first one).
  const std::string& message() const { return message_; }
  int exitStatus() const { return exitStatus_; }
  /// Where the failure was raised.
  const SourceLocation& where() const { return where_; }

 private:
  std::string message_;
  int exitStatus_;
  SourceLocation where_;
};

/// Throws a FatalError carrying `message` exactly.
[[noreturn]] void fatal(const std::string& message,
                        SourceLocation where = SourceLocation::current());

/// Throws a FatalError "<op> <path>: <strerror(errno)>"; errno is read at the call.
[[noreturn]] void fatalSys(const std::string& op, const std::string& path,
                           SourceLocation where = SourceLocation::current());

/// Throws a FatalError "<op> <path>: <strerror(err)>".
[[noreturn]] void fatalErrno(const std::string& op, const std::string& path, int err,
                             SourceLocation where = SourceLocation::current());

/// Adds a line that main writes after the message of the failure that ends the command, for
/// what the way out did (for example, removed what the command had made).
void addFailureNote(const std::string& line);

/// The lines added by addFailureNote, each after a line feed; empty when there are none.
std::string failureNotes();

}  // namespace korvel
