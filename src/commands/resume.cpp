/*
 * Under the guest's lock, checks that it runs, that its state is known and that it is held, then
 * resumes it and judges success by the state that comes back.
 */
#include "commands/resume.h"

#include <cstdio>

#include "commands/guest_process.h"
#include "store/guest_lock.h"
#include "store/run_state.h"
#include "sys/fatal_error.h"

namespace korvel {

void resumeVM(const std::string& name) {
  lockGuest(name);
  requireRunning(name);
  RunState before = guestRunState(name);
  // The status below counts only when QEMU answered.
  if (!before.known) {
    fatal("VM " + name +
          ": QEMU does not answer on its control socket (a guest started by an earlier "
          "korvel-se has none); stop and start it");
  }
  if (!isHeldStatus(before.status)) fatal("VM is not paused: " + name);
  RunState after = resumeGuest(name);
  if (after.held()) {
    fatal("VM " + name + " is held again at once: " + after.reason);
  }
  std::printf("VM resumed: %s\n", name.c_str());
}

}  // namespace korvel
