#include "commands/stop.h"

#include <cstdio>

#include "commands/guest_process.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"

namespace korvel {

void stopVM(const std::string& name) {
  const std::string pidPath = pidFile(name);
  std::string pid;
  if (!tryReadFile(pidPath, pid)) fatal("VM not running (pidfile missing)");
  endGuestProcess(pid, pidPath);
  std::printf("VM stopped: %s\n", name.c_str());
}

}  // namespace korvel
