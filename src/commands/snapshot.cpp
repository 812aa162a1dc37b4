/*
 * Takes, lists, restores and deletes the snapshots inside a guest's qcow2 disk. Whether a tag
 * exists is read from the disk file on every call, with no list kept elsewhere, and changes go
 * through qemu-img. The commands that change the disk lock the stopped guest before they look for
 * the tag, so that the answer still holds when qemu-img runs.
 */
#include "commands/snapshot.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <vector>

#include "commands/guest_process.h"
#include "commands/protect.h"
#include "provision/host_keys.h"
#include "report/snapshots.h"
#include "store/guest_lock.h"
#include "store/qcow2.h"
#include "store/tool_failure.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"
#include "sys/run.h"

namespace korvel {

namespace {

constexpr size_t kTagLimit = 64;

std::vector<Qcow2Snapshot> snapshotsOf(const std::string& name) {
  std::optional<std::vector<Qcow2Snapshot>> snapshots = readQcow2Snapshots(diskPath(name));
  if (!snapshots) fatal("cannot read the snapshots of " + diskPath(name));
  return *snapshots;
}

bool hasSnapshot(const std::string& name, const std::string& tag) {
  for (const Qcow2Snapshot& s : snapshotsOf(name)) {
    if (s.name == tag) return true;
  }
  return false;
}

void checkTag(const std::string& tag) {
  if (!isValidSnapshotTag(tag)) {
    fatal("invalid snapshot tag: " + tag +
          "\nA tag is 1 to 64 letters, digits and ._:+- starting with a letter or digit, and not "
          "all digits.");
  }
}

// The tag's form is checked first, so a malformed one gets the message about the rules and not "no
// snapshot".
void requireSnapshot(const std::string& name, const std::string& tag) {
  checkTag(tag);
  if (!hasSnapshot(name, tag)) {
    fatal("no snapshot " + tag + " of VM " + name + "\n`korvel-se snapshot " + name +
          " --list` shows them.");
  }
}

// Runs `qemu-img snapshot <flag> TAG disk` and makes the result durable.
void qemuImgSnapshot(const std::string& name, const char* flag, const std::string& tag) {
  // The flag is -c to take, -a to go back and -d to delete.
  RunResult r = run({"qemu-img", "snapshot", flag, tag, diskPath(name)});
  if (!r.succeeded())
    fatal(withStartFailure("qemu-img snapshot failed:\n" + r.output, r, "qemu-img"));
  // Reached only on success and done before the caller prints its result line.
  syncFileAndDirectory(diskPath(name));
}

}  // namespace

bool isValidSnapshotTag(const std::string& tag) {
  if (tag.empty() || tag.size() > kTagLimit) return false;
  bool allDigits = true;
  for (size_t i = 0; i < tag.size(); ++i) {
    const char c = tag[i];
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // Punctuation is refused only in first place: "a-1" passes, while "-1a", which qemu-img could
    // take for an option, fails at i == 0.
    if (!alnum && (i == 0 || std::string_view("._:+-").find(c) == std::string_view::npos)) {
      return false;
    }
    // One character that is no digit is enough: "2024" is refused, "2024-1" passes.
    if (c < '0' || c > '9') allDigits = false;
  }
  return !allDigits;
}

void takeSnapshot(const std::string& name, const std::string& given) {
  std::string tag = given;
  // The time has whole seconds, so a second snapshot within the same second gets the same tag and
  // is refused as existing. The T and Z keep the tag from being all digits.
  if (tag.empty()) {
    time_t now = std::time(nullptr);
    struct tm t {};
    gmtime_r(&now, &t);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &t);
    tag = buf;
  }
  checkTag(tag);
  lockStoppedGuest(name);
  if (hasSnapshot(name, tag)) fatal("snapshot " + tag + " of VM " + name + " already exists");
  qemuImgSnapshot(name, "-c", tag);
  std::printf("Snapshot taken: %s %s\n", name.c_str(), tag.c_str());
}

void listSnapshots(const std::string& name, bool asJSON) {
  lockGuest(name);
  // Tested first so that an unknown guest is not reported as an unreadable disk.
  if (!entryExists(diskPath(name))) fatal("VM does not exist: " + name);
  std::vector<Qcow2Snapshot> snapshots = snapshotsOf(name);
  showSnapshots(name, snapshots, asJSON);
}

void restoreSnapshot(const std::string& name, const std::string& tag) {
  lockStoppedGuest(name);
  refuseProtected(name, "restored (a restore overwrites its disk)");
  requireSnapshot(name, tag);
  // A failure throws here, so the recorded host key is dropped only once the disk has gone back.
  qemuImgSnapshot(name, "-a", tag);
  // The host keys the host made are the guest's in every snapshot (its next boot writes them
  // again if the snapshot is older), so known_hosts stays true. A guest made before that has
  // the key of its first contact recorded, which the restored disk may not hold: forgotten, it
  // is recorded again at the next contact.
  if (!hasHostKeys(name)) ::unlink(knownHostsPath(name).c_str());
  std::printf("VM restored: %s to snapshot %s\n", name.c_str(), tag.c_str());
  std::printf("The guest keeps its current key and address: the seed is no part of a snapshot.\n");
}

void deleteSnapshot(const std::string& name, const std::string& tag) {
  lockStoppedGuest(name);
  requireSnapshot(name, tag);
  qemuImgSnapshot(name, "-d", tag);
  std::printf("Snapshot deleted: %s %s\n", name.c_str(), tag.c_str());
}

}  // namespace korvel
