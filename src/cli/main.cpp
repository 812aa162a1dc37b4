#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "cli/output.h"
#include "sys/fatal_error.h"
#include "sys/signals.h"

namespace {

// The message, then, after a blank line, where in the source it was raised, for a report.
int fail(const std::string& message, const korvel::SourceLocation* where = nullptr) {
  std::fflush(stdout);
  std::string text = korvel::panicText(message);
  if (where != nullptr) {
    text += "\nraised at " + std::string(where->file_name()) + ":" + std::to_string(where->line()) +
            "\n";
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  korvel::guardStandardStreams();
  korvel::installSignalHandling();
  std::vector<std::string> args(argv, argv + argc);
  try {
    int status = korvel::runCommandLine(args);
    korvel::throwIfInterrupted();
    return korvel::finishOutput(status);
  } catch (const korvel::FatalError& e) {
    if (e.exitStatus() != 2) {  // ended by a signal: the caller knows why
      std::fflush(stdout);
      return e.exitStatus();
    }
    std::string hint = korvel::failureHint(args);
    return fail(hint.empty() ? e.message() : e.message() + "\n" + hint, &e.where());
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("unexpected failure");
  }
}
