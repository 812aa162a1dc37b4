#include "commands/update_cloud.h"

#include <cerrno>
#include <cstdio>
#include <optional>

#include "commands/address_in_use.h"
#include "provision/guest_record.h"
#include "provision/ipv4.h"
#include "provision/seed.h"
#include "provision/ssh_key.h"
#include "provision/user_data.h"
#include "provision/yaml_name.h"
#include "store/guest_lock.h"
#include "store/liveness.h"
#include "store/state_files.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"
#include "sys/unicode.h"

namespace korvel {

void updateCloudVM(const std::string& name, const std::string& pubKeyPath,
                   const std::string& ipOptional, const UserDataChange& change) {
  checkNameForCloudInit(name);
  lockGuest(name);
  requireGuest(name);
  if (vmRunning(name)) fatal("VM is currently running. Stop it before updating cloud-init.");
  GuestRecord guest = readGuestRecord(name);
  if (guest.os.missing()) fatal("cannot determine OS for VM");

  // Checked before it replaces the guest's good copy.
  const std::string& key = keyFileBytesOnce(pubKeyPath);
  checkPublicKey(key);
  std::optional<std::string> own;
  if (change.kind == UserDataChange::Kind::kReplace) own = readOwnUserData(change.source);
  replaceFile(vmPubKeyPath(name), key);
  if (!ipOptional.empty()) {
    validateStaticIPv4(ipOptional);
    refuseGatewayAddress(ipOptional);
    refuseAddressInUse(name, ipOptional);
    writeStateFile(vmIPPath(name), ipOptional);
    guest = readGuestRecord(name);  // the address as now stored
  }
  if (guest.ip.missing()) {
    fatal("missing VM IP; update-cloud requires --ip or a previously stored vm.ip");
  }
  if (guest.mac.missing()) fatal("missing VM MAC; VM seems corrupted (vm.mac not found)");

  if (change.kind == UserDataChange::Kind::kKeep) {
    createCloudInitSeed(name, guest.os.text, vmPubKeyPath(name), guest.ip.text, guest.mac.text);
  } else {
    // The seed merges what the guest keeps: the change is kept first, and put back as it was
    // when the seed cannot be built, so that the kept user-data is always the seed's.
    const std::string path = ownUserDataPath(name);
    std::string previous;
    bool had = tryReadFile(path, previous, kUserDataLimit);
    if (!had && errno != ENOENT) fatalSys("read", path);
    auto keep = [&path](const std::optional<std::string>& text) {
      if (text) {
        replaceFile(path, *text, 0600);  // it often holds passwords
      } else {
        removeFileDurably(path);
      }
    };
    keep(own);
    try {
      createCloudInitSeed(name, guest.os.text, vmPubKeyPath(name), guest.ip.text, guest.mac.text);
    } catch (...) {
      keep(had ? std::optional<std::string>(previous) : std::nullopt);
      throw;
    }
  }
  std::printf("Cloud-init updated for VM: %s\nChanges will apply on next boot.\n", name.c_str());
}

}  // namespace korvel
