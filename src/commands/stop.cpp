/*
 * Takes the guest's lock before its process is looked up and ended, and reports success only once
 * stopGuestProcess has returned true.
 */
#include "commands/stop.h"

#include <cstdio>

#include "commands/guest_process.h"
#include "store/guest_lock.h"
#include "sys/fatal_error.h"

namespace korvel {

void stopVM(const std::string& name, int timeoutSeconds, bool force) {
  lockGuest(name);
  if (!stopGuestProcess(name, timeoutSeconds, force)) fatal("VM not running (pidfile missing)");
  std::printf("VM stopped: %s\n", name.c_str());
}

}  // namespace korvel
