#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace korvel {

/// What a child process did: whether it could be started, how it ended, what it wrote.
struct RunResult {
  bool started = false;    ///< false when the program could not be found or executed
  int startErrno = 0;      ///< why it could not be started, when it was not
  int waitStatus = -1;     ///< waitpid's status word when started (WIFEXITED and so on)
  std::string output;      ///< standard output and standard error together, in order of writing
  bool outputCut = false;  ///< the child wrote more than kRunOutputLimit: `output` is its start
  bool timedOut = false;   ///< the child was still running at the run's time limit and was killed

  /// True when the child started and exited with status 0.
  bool succeeded() const;
};

/// The signal dispositions a child starts with: every one at its default, or (for the tools a
/// command runs) those the caller had ignored (callerIgnored) still ignored, so that a
/// `nohup korvel-se ...` is not ended by a hang-up through its tools.
enum class ChildSignals { kCallersIgnoredKept, kAllDefault };

/// How much of a child's output a run keeps; the rest is read and dropped.
inline constexpr size_t kRunOutputLimit = 1 << 20;

/// Runs argv[0], found on PATH, with `argv` (no shell), standard input on /dev/null and standard
/// output and error captured through one pipe; returns once the pipe reached end of file and
/// the child was reaped. The child starts with every signal at its default, none blocked, and
/// only descriptors 0 to 2 open (see ChildSignals). A signal caught meanwhile is passed on to the
/// child and, once it is reaped, ends the command (FatalError with 128 + the signal). Throws when
/// the child cannot be set up. With a `limit`, a child still running when it has passed is killed
/// (SIGKILL) and reaped, and its result says timedOut.
RunResult run(const std::vector<std::string>& argv, std::chrono::seconds limit = {},
              ChildSignals signals = ChildSignals::kCallersIgnoredKept);

/// Runs each command line as run() does, all at once (at most kForegroundSlots), and returns their
/// results in the same order once every one has ended: for independent tools whose run times would
/// otherwise add up. A signal caught meanwhile is passed on to each of them; `limit` bounds them
/// all together, as for run().
std::vector<RunResult> runTogether(const std::vector<std::vector<std::string>>& argvs,
                                   std::chrono::seconds limit = {},
                                   ChildSignals signals = ChildSignals::kCallersIgnoredKept);

/// An argument that runAll replaces with the whole seconds left until its limit, less its
/// reserve (at least 1).
inline constexpr char kSecondsLeft[] = "{seconds-left}";

/// Runs every command line as run() does, at most kForegroundSlots at a time, the next one
/// starting as soon as one ends, and returns their results in the same order once every one
/// has ended: for many independent commands that each bound their own time (kSecondsLeft,
/// keeping `reserve` for what they do after it). At `limit` a child still running is sent
/// SIGTERM, and SIGKILL 5 seconds later; its result says timedOut, as does the result of one
/// that never started because the time was up or a signal came.
std::vector<RunResult> runAll(const std::vector<std::vector<std::string>>& argvs,
                              std::chrono::seconds limit, std::chrono::seconds reserve);

/// The path of the running program, for running another command of its own; throws the
/// system error when /proc cannot tell.
std::string ownExecutable();

/// Runs argv[0] from PATH as run() does but with all three standard streams on /dev/null; the
/// result says whether it started and how it ended, without output.
RunResult runQuiet(const std::vector<std::string>& argv);

}  // namespace korvel
