#include "commands/stop.h"

#include <cstdio>

#include "commands/guest_process.h"
#include "store/guest_lock.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"

namespace korvel {

void stopVM(const std::string& name) {
  lockGuest(name);
  if (!endGuestProcess(pidFile(name))) fatal("VM not running (pidfile missing)");
  std::printf("VM stopped: %s\n", name.c_str());
}

}  // namespace korvel
