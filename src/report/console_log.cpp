#include "report/console_log.h"

#include <unistd.h>

#include <cstdio>

#include "provision/guest_record.h"
#include "store/console_log.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"
#include "sys/unicode.h"

namespace korvel {

void printConsoleLog(const std::string& name, size_t lines) {
  requireGuest(name);
  if (!pathExists(consoleLogPath(name))) {
    std::fprintf(stderr, "korvel-se: VM %s has no console log yet; it gets one at its next start\n",
                 name.c_str());
    return;
  }
  // On a terminal, what the guest printed must not drive it; through a pipe it passes as it is.
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  std::string out;
  for (const std::string& line : consoleLogTail(name, lines)) {
    out += terminal ? showableOnTerminal(line) : line;
    out += '\n';
  }
  std::fputs(out.c_str(), stdout);
}

}  // namespace korvel
