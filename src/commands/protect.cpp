/*
 * Keeps a guest's protection as a marker file whose presence alone counts: setProtection creates
 * or removes it, and refuseProtected throws while it exists.
 */
#include "commands/protect.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "provision/guest_record.h"
#include "store/guest_lock.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"

namespace korvel {

void setProtection(const std::string& name, bool on) {
  lockGuest(name);
  requireGuest(name);
  const std::string mark = protectedPath(name);
  if (on) {
    replaceFile(mark, "");
  } else if (::unlink(mark.c_str()) != 0 && errno != ENOENT) {
    // ENOENT passes as success: a guest without the mark is already unprotected.
    fatalSys("remove", mark);
  }
  std::printf("VM %s: %s\n", on ? "protected" : "unprotected", name.c_str());
}

// Takes no lock itself, so the answer holds only while the caller keeps the guest's lock.
void refuseProtected(const std::string& name, const std::string& what) {
  if (!entryExists(protectedPath(name))) return;
  fatal("VM is protected: " + name + " cannot be " + what + "\n`korvel-se protect " + name +
        " off` lifts the protection.");
}

}  // namespace korvel
