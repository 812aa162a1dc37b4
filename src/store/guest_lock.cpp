// The lock is named by the guest's name, not taken on its directory: a command that waited may
// find the directory removed (a delete ran first) or replaced (a delete and a create), and
// goes on with whatever is at the path now.
#include "store/guest_lock.h"

#include <vector>

#include "store/lock_files.h"
#include "store/vm_paths.h"
#include "sys/fd.h"
#include "sys/file_io.h"
#include "sys/lock_wait.h"

namespace korvel {

namespace {

// The locks this process holds, by guest name; released when the process exits. A command on
// two guests (clone, rename) holds both until it ends.
struct HeldLock {
  std::string name;
  Fd fd;
};
std::vector<HeldLock>& heldLocks() {
  static std::vector<HeldLock> held;
  return held;
}

bool holds(const std::string& name) {
  for (const HeldLock& h : heldLocks()) {
    if (h.name == name) return true;
  }
  return false;
}

}  // namespace

void lockGuestName(const std::string& name) {
  if (holds(name)) return;
  Fd fd = openLockFile(guestLockKey(name));
  lockOrWait(fd.get(), std::string(kLockDir) + "/" + guestLockKey(name),
             "another korvel-se command on " + name);
  heldLocks().push_back({name, std::move(fd)});
}

void lockGuest(const std::string& name) {
  if (holds(name) || !entryExists(vmDir(name))) return;
  lockGuestName(name);
}

}  // namespace korvel
