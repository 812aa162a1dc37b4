/*
 * Runs one command line and turns its outcome into the exit status, with the standard descriptors
 * settled before any command can open a file.
 */
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "cli/output.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"
#include "sys/signals.h"

int main(int argc, char** argv) {
  korvel::guardStandardStreams();
  korvel::installSignalHandling();
  korvel::narrowFileCreationMask();
  std::vector<std::string> args(argv, argv + argc);
  try {
    int status = korvel::runCommandLine(args);
    // Must precede finishOutput: whatever this throws still reaches the handlers below, instead of
    // the command's own status being returned.
    korvel::throwIfInterrupted();
    return korvel::finishOutput(status);
  } catch (const korvel::FatalError& e) {
    if (e.exitStatus() != 2) {  // ended by a signal: the caller knows why
      // This path skips reportFailure, so it has to flush by itself.
      std::fflush(stdout);
      return e.exitStatus();
    }
    std::string hint = korvel::failureHint(args, e.message());
    return korvel::reportFailure(
        (hint.empty() ? e.message() : e.message() + "\n" + hint) + korvel::failureNotes(),
        &e.where());
  } catch (const std::exception& e) {
    return korvel::reportFailure(e.what());
  } catch (...) {
    return korvel::reportFailure("unexpected failure");
  }
}
