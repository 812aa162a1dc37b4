#pragma once

#include <string>
#include <vector>

namespace korvel {

/// What a child process did: whether it could be started, how it ended, what it wrote.
struct RunResult {
  bool started = false;  ///< false when the program could not be found or executed
  int status = -1;       ///< the raw wait status when started
  std::string output;    ///< standard output and standard error together, in order of writing

  /// True when the child started and exited with status 0.
  bool succeeded() const;
};

/// Runs argv[0], found on PATH, with `argv` (no shell), standard input on /dev/null and standard
/// output and error captured through one pipe; returns once the pipe reached end of file and
/// the child was reaped.
RunResult run(const std::vector<std::string>& argv);

/// Runs argv[0] from PATH with all three standard streams on /dev/null, waits for it, and
/// ignores how it went.
void runQuiet(const std::vector<std::string>& argv);

}  // namespace korvel
