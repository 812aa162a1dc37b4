/*
 * Makes a new guest from a stopped one: the disk and settings are copied, while the address, MAC
 * and seed are new. What can be refused early is checked before anything is written; then the
 * source is locked, the target's directory made and locked, and the address checked again. State
 * files come next, then the disk, and the seed last. From the mkdir until finish(), a failure
 * takes the new directory away again.
 */
#include "commands/clone.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "commands/address_in_use.h"
#include "commands/guest_process.h"
#include "commands/unfinished_guest.h"
#include "provision/bridge.h"
#include "provision/guest_record.h"
#include "provision/ipv4.h"
#include "provision/mac.h"
#include "provision/seed.h"
#include "provision/ssh_key.h"
#include "provision/user_data.h"
#include "provision/yaml_name.h"
#include "store/guest_lock.h"
#include "store/kept_bases.h"
#include "store/os_images.h"
#include "store/qcow2.h"
#include "store/state_files.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/fd.h"
#include "sys/file_io.h"
#include "sys/signals.h"

namespace korvel {

namespace {

constexpr size_t kKeyLimit = size_t{64} * 1024;

std::string sourceKey(const std::string& source, const std::string& pubKeyPath) {
  if (!pubKeyPath.empty()) return keyFileBytesOnce(pubKeyPath);
  std::string key;
  if (!tryReadFile(vmPubKeyPath(source), key, kKeyLimit)) fatalSys("read", vmPubKeyPath(source));
  return key;
}

// A setting the source lacks stays absent in the clone too, and no empty file is written in its
// place.
void copyStateFile(const std::string& from, const std::string& to) {
  if (!entryExists(from)) return;
  writeStateFile(to, readFileTrim(from));
}

}  // namespace

void cloneVM(const std::string& source, const std::string& target, const std::string& ip,
             const std::string& pubKeyPath) {
  checkNewGuest(target, ip);
  if (!entryExists(diskPath(source))) fatal("VM does not exist: " + source);
  // Read and checked while nothing exists yet, so a bad key leaves nothing to clean up.
  const std::string key = sourceKey(source, pubKeyPath);
  checkPublicKey(key);
  const GuestRecord from = readGuestRecord(source);
  if (!from.os.usable()) fatal("cannot determine OS for VM " + source);
  const std::string& osName = from.os.text;

  // A running QEMU would change the disk during the copy, so the source has to stay stopped until
  // the end.
  lockStoppedGuest(source);
  UnfinishedGuest guest(target);
  // The mkdir is what claims the name: of two clones racing for it, one succeeds and the other
  // gets EEXIST.
  if (::mkdir(vmDir(target).c_str(), 0755) != 0) {
    if (errno == EEXIST) fatal("VM already exists: " + target);
    fatalSys("mkdir", vmDir(target));
  }
  // Set only after the mkdir succeeded, so that a directory someone else made is not removed on
  // failure.
  guest.made() = true;
  lockGuest(target);
  refuseAddressInUse(target, ip);  // again under the lock
  replaceFile(vmPubKeyPath(target), key);
  writeStateFile(osNamePath(target), osName);
  writeStateFile(vmIPPath(target), ip);
  // Both guests can run on one bridge, where a copied MAC would clash. The seed below gets this
  // same value.
  const std::string mac = generateLocallyAdministeredMAC();
  writeStateFile(vmMACPath(target), mac);
  copyStateFile(vmCPUsPath(source), vmCPUsPath(target));
  copyStateFile(vmMemoryPath(source), vmMemoryPath(target));
  if (std::optional<std::string> own = storedUserData(source)) {
    replaceFile(ownUserDataPath(target), *own, 0600);  // it often holds passwords
  }
  // A refresh moves the overlays off a base it replaces: none may come meanwhile.
  Fd bases = holdBaseImages(false);
  copyFileDurably(diskPath(source), diskPath(target));
  // Reads the copy, not the source: it must still name the base image it rests on.
  std::optional<Qcow2Facts> disk = readQcow2Facts(diskPath(target));
  if (!disk || disk->backingFile.empty())
    fatal("the copy of " + diskPath(source) + " is no overlay");
  createCloudInitSeed(target, osName, vmPubKeyPath(target), ip, mac);
  guest.finish();
  std::printf("VM cloned: %s from %s OS: %s IP: %s BRIDGE: %s\n", target.c_str(), source.c_str(),
              osName.c_str(), ip.c_str(), std::string(bridgeName).c_str());
}

}  // namespace korvel
