// A rename is one directory rename (RENAME_NOREPLACE, so a guest made meanwhile under the new
// name is never replaced) and a new seed under the new name. Both names are locked first, in
// byte order, so that two renames of one pair cannot wait on each other, and no command starts
// the guest under either name meanwhile.
#include "commands/rename.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "commands/guest_process.h"
#include "provision/guest_record.h"
#include "provision/seed.h"
#include "provision/yaml_name.h"
#include "store/guest_lock.h"
#include "store/state_root.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"

namespace korvel {

namespace {

bool moveDirectory(const std::string& from, const std::string& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

// The directory moved to the new name until the rename is whole: moved back on the way out of
// a failure (the seed not rebuilt, a signal), so that the guest keeps its old name and seed.
class MovedGuest {
 public:
  MovedGuest(std::string from, std::string to) : from_(std::move(from)), to_(std::move(to)) {}
  ~MovedGuest() {
    if (done_) return;
    if (!moveDirectory(vmDir(to_), vmDir(from_))) {
      std::fprintf(stderr, "korvel-se: the guest stays at %s: moving it back failed\n",
                   vmDir(to_).c_str());
    }
  }
  MovedGuest(const MovedGuest&) = delete;
  MovedGuest& operator=(const MovedGuest&) = delete;
  void finish() { done_ = true; }

 private:
  std::string from_;
  std::string to_;
  bool done_ = false;
};

}  // namespace

void renameVM(const std::string& from, const std::string& to) {
  checkNameForCloudInit(to);
  if (from == to) fatal("VM " + from + " has that name already");
  lockGuestName(std::min(from, to));
  lockGuestName(std::max(from, to));
  lockStoppedGuest(from);
  if (entryExists(vmDir(to))) fatal("VM already exists: " + to);
  const GuestRecord guest = readGuestRecord(from);
  if (!guest.os.usable()) fatal("cannot determine OS for VM " + from);
  if (!guest.ip.usable()) fatal("VM " + from + " has no address (vm.ip)");
  if (!guest.mac.usable()) fatal("VM " + from + " has no MAC such as 0a:1b:2c:3d:4e:5f (vm.mac)");

  if (!moveDirectory(vmDir(from), vmDir(to))) {
    if (errno == EEXIST) fatal("VM already exists: " + to);
    fatalSys("rename " + vmDir(from) + " to", vmDir(to));
  }
  MovedGuest moved(from, to);
  createCloudInitSeed(to, guest.os.text, vmPubKeyPath(to), guest.ip.text, guest.mac.text);
  syncFileAndDirectory(vmDir(to));
  moved.finish();
  std::printf("VM renamed: %s to %s\n", from.c_str(), to.c_str());
}

}  // namespace korvel
