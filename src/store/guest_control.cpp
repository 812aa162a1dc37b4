#include "store/guest_control.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"

namespace korvel {

bool guestControlOf(const std::string& guestDir, GuestControl& out) {
  struct stat st {};
  if (::stat(guestDir.c_str(), &st) != 0) return false;
  char key[48];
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

void ensureControlRoot() {
  const std::string root(kControlRoot);
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) fatalSys("mkdir", root);
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) fatalSys("stat", root);
  if (!S_ISDIR(st.st_mode) || st.st_uid != 0) {
    fatal(root + " is not a directory of root's; remove it and start again");
  }
  if ((st.st_mode & 077) != 0 && ::chmod(root.c_str(), 0700) != 0) fatalSys("chmod", root);
}

void prepareGuestControl(const GuestControl& control) {
  ensureControlRoot();
  removeGuestControl(control);
  if (::mkdir(control.dir.c_str(), 0700) != 0) fatalSys("mkdir", control.dir);
}

void removeGuestControl(const GuestControl& control) { removeTree(control.dir); }

void removeGuestControlOf(const std::string& guestDir) {
  GuestControl control;
  if (guestControlOf(guestDir, control)) removeGuestControl(control);
}

}  // namespace korvel
