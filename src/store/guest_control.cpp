/*
 * Finds and manages the runtime directory that holds a guest's sockets. Its name comes from the
 * device and inode of the guest's own directory, so it does not depend on the guest's name, and
 * the guest's directory must exist whenever the path is worked out. prepareGuestControl makes it
 * afresh and removeGuestControl takes it away.
 */
#include "store/guest_control.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"
#include "sys/systemd_scope.h"

namespace korvel {

bool guestControlOf(const std::string& guestDir, GuestControl& out) {
  struct stat st {};
  if (::stat(guestDir.c_str(), &st) != 0) return false;
  char key[48];
  // Device 0x801 and inode 0x2a give "/801-2a". Two 64-bit numbers need at most 35 bytes with the
  // NUL.
  std::snprintf(key, sizeof key, "/%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  out.dir = std::string(kControlRoot) + key;
  out.qmpSocket = out.dir + "/qmp";
  out.consoleSocket = out.dir + "/console";
  out.consoleLock = out.dir + "/console.lock";
  return true;
}

GuestControl guestControl(const std::string& name) {
  const std::string dir = vmDir(name);
  GuestControl control;
  if (!guestControlOf(dir, control)) fatalSys("stat", dir);
  return control;
}

void ensureRootDirectory(const std::string& dir, mode_t mode) {
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) fatalSys("mkdir", dir);
  struct stat st {};
  // lstat does not follow a link, so a symbolic link in the directory's place is refused below.
  if (::lstat(dir.c_str(), &st) != 0) fatalSys("stat", dir);
  if (!S_ISDIR(st.st_mode) || st.st_uid != 0) {
    fatal(dir + " is not a directory of root's; remove it and start again");
  }
  // Only bits beyond `mode` lead to a chmod: 0755 against 0700 leaves 055 and is narrowed, while a
  // stricter mode stays as it is.
  if ((st.st_mode & 07777 & ~mode) != 0 && ::chmod(dir.c_str(), mode) != 0) fatalSys("chmod", dir);
}

void ensureControlRoot() { ensureRootDirectory(std::string(kControlRoot), 0700); }

std::string knownHostsLink(const std::string& guestDir, const std::string& target) {
  GuestControl control;
  if (!guestControlOf(guestDir, control)) fatalSys("stat", guestDir);
  const std::string dir(kKnownHostsLinks);
  ensureRootDirectory(dir, 0755);
  const std::string link = dir + control.dir.substr(control.dir.rfind('/'));
  const std::string fresh = link + ".new";
  ::unlink(fresh.c_str());
  // The link is made under a second name and renamed into place, so an existing link is replaced
  // in one step and is never missing. A leftover ".new" had to go first, or symlink would fail.
  if (::symlink(target.c_str(), fresh.c_str()) != 0) fatalSys("symlink", fresh);
  if (::rename(fresh.c_str(), link.c_str()) != 0) fatalSys("rename", fresh);
  return link;
}

void prepareGuestControl(const GuestControl& control) {
  ensureControlRoot();
  // The mkdir below accepts no existing directory, so an earlier run's must go first. Calling this
  // for a running guest would remove its sockets.
  removeGuestControl(control);
  if (::mkdir(control.dir.c_str(), 0700) != 0) fatalSys("mkdir", control.dir);
}

void removeGuestControl(const GuestControl& control) { removeTree(control.dir); }

// Call this before the guest's directory is deleted; afterwards the path cannot be worked out and
// nothing is removed.
void removeGuestControlOf(const std::string& guestDir) {
  GuestControl control;
  if (guestControlOf(guestDir, control)) removeGuestControl(control);
}

std::string guestScopeName(std::string_view guest) {
  return "korvel-se-" + escapeUnitNamePart(guest) + ".scope";
}

}  // namespace korvel
