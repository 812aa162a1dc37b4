// A command that waited may find the directory removed (a delete ran first) or replaced (a
// delete and a create); it then locks whatever is at the path now, so the lock it ends up with
// always belongs to the directory that it goes on to use.
#include "store/guest_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/fd.h"
#include "sys/lock_wait.h"

namespace korvel {

namespace {

// One command per process, so one held lock; released when the process exits.
Fd held;
std::string heldName;

bool sameDirectory(int fd, const std::string& path) {
  struct stat a;
  struct stat b;
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

}  // namespace

void lockGuest(const std::string& name) {
  if (held.valid() && heldName == name) return;
  const std::string dir = vmDir(name);
  bool toldWaiting = false;  // a directory replaced meanwhile is waited for without a second line
  for (;;) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return;
    lockOrWait(fd.get(), dir, "another korvel-se command on " + name, toldWaiting);
    if (sameDirectory(fd.get(), dir)) {
      held = std::move(fd);
      heldName = name;
      return;
    }
  }
}

}  // namespace korvel
