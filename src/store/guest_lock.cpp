// The lock is named by the guest's name, not taken on its directory: a command that waited may
// find the directory removed (a delete ran first) or replaced (a delete and a create), and
// goes on with whatever is at the path now.
#include "store/guest_lock.h"

#include "store/lock_files.h"
#include "store/vm_paths.h"
#include "sys/fd.h"
#include "sys/file_io.h"
#include "sys/lock_wait.h"

namespace korvel {

namespace {

// One command per process, so one held lock; released when the process exits.
Fd held;
std::string heldName;

}  // namespace

void lockGuest(const std::string& name) {
  if (held.valid() && heldName == name) return;
  if (!entryExists(vmDir(name))) return;
  Fd fd = openLockFile(guestLockKey(name));
  lockOrWait(fd.get(), std::string(kLockDir) + "/" + guestLockKey(name),
             "another korvel-se command on " + name);
  held = std::move(fd);
  heldName = name;
}

}  // namespace korvel
