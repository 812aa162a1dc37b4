#include "commands/create.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "commands/address_in_use.h"
#include "commands/unfinished_guest.h"
#include "commands/update_cloud.h"
#include "provision/bridge.h"
#include "provision/ipv4.h"
#include "provision/mac.h"
#include "provision/seed.h"
#include "provision/ssh_key.h"
#include "provision/user_data.h"
#include "provision/yaml_name.h"
#include "store/guest_lock.h"
#include "store/guest_sizes.h"
#include "store/image_cache.h"
#include "store/kept_bases.h"
#include "store/os_images.h"
#include "store/qcow2.h"
#include "store/state_files.h"
#include "store/tool_failure.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"
#include "sys/run.h"
#include "sys/unicode.h"

namespace korvel {

namespace {

// Creating over an existing guest would overwrite its disk, even under a running QEMU.
void refuseExistingGuest(const std::string& name) {
  if (entryExists(diskPath(name))) {
    fatal("VM already exists: " + name + "\nIf it is left from a create that did not finish, " +
          "`korvel-se delete " + name + "` removes it.");
  }
}

}  // namespace

void createVM(const std::string& name, const std::string& osName, const std::string& pubKeyPath,
              const std::string& staticIP, const SizeRequest& sizes, bool& madeDirectory,
              const std::string& userDataSource) {
  checkNameForCloudInit(name);
  if (!isCatalogueKey(osName)) fatal("unsupported OS: " + osName);
  ensureBridgeExists();
  validateStaticIPv4(staticIP);
  refuseGatewayAddress(staticIP);
  if (!sizes.cpus.empty()) checkCPUs(sizes.cpus);
  if (!sizes.memory.empty()) checkMemoryMiB(sizes.memory);
  if (!sizes.disk.empty()) checkDiskGiB(sizes.disk, 0);  // the base image's size comes after
  refuseExistingGuest(name);  // before a download that the guest would not use
  refuseAddressInUse(name, staticIP);
  // The key is read once and checked before anything is written or downloaded: a refused file
  // (a private key, say) must not be copied into the guest's directory, and a missing one is
  // better said before a download of hundreds of MiB than after it.
  const std::string& key = keyFileBytesOnce(pubKeyPath);
  checkPublicKey(key);
  std::optional<std::string> own;
  if (!userDataSource.empty()) own = readOwnUserData(userDataSource);
  ensureBaseImage(osName);
  std::string diskSize = std::to_string(kDefaultDiskGiB) + "G";
  if (!sizes.disk.empty()) {
    std::optional<Qcow2Facts> base = readQcow2Facts(imagePath(osName));
    if (!base) fatal("cannot read the size of " + imagePath(osName));
    diskSize = std::to_string(checkDiskGiB(sizes.disk, base->virtualSize)) + "G";
  }

  const std::string dir = vmDir(name);
  if (::mkdir(dir.c_str(), 0755) == 0) {
    madeDirectory = true;
  } else if (errno != EEXIST) {
    fatalSys("mkdir", dir);
  }
  lockGuest(name);
  refuseExistingGuest(name);  // again under the lock: another create may have won
  refuseAddressInUse(name, staticIP);
  replaceFile(vmPubKeyPath(name), key);
  writeStateFile(osNamePath(name), osName);
  if (own) replaceFile(ownUserDataPath(name), *own, 0600);  // it often holds passwords
  writeStateFile(vmIPPath(name), staticIP);
  const std::string mac = generateLocallyAdministeredMAC();
  writeStateFile(vmMACPath(name), mac);
  if (!sizes.cpus.empty()) writeStateFile(vmCPUsPath(name), std::to_string(checkCPUs(sizes.cpus)));
  if (!sizes.memory.empty()) {
    writeStateFile(vmMemoryPath(name), std::to_string(checkMemoryMiB(sizes.memory)));
  }

  // A refresh moves the overlays off a base it replaces: none may come meanwhile.
  Fd bases = holdBaseImages(false);
  RunResult overlay = run({"qemu-img", "create", "-f", "qcow2", "-F", "qcow2", "-b",
                           imagePath(osName), diskPath(name)});
  if (!overlay.succeeded()) fatal(withStartFailure(overlay.output, overlay, "qemu-img"));
  // The disk holds the guest's data and its SSH host keys: no one else may read it.
  if (::chmod(diskPath(name).c_str(), 0600) != 0) fatalSys("chmod", diskPath(name));
  RunResult resize = run({"qemu-img", "resize", diskPath(name), diskSize});
  if (!resize.succeeded()) {
    fatal(withStartFailure("disk resize failed:\n" + resize.output, resize, "qemu-img"));
  }

  createCloudInitSeed(name, osName, vmPubKeyPath(name), staticIP, mac);
  std::printf("VM created: %s OS: %s IP: %s BRIDGE: %s\n", name.c_str(), osName.c_str(),
              staticIP.c_str(), std::string(bridgeName).c_str());
}

void createGuest(const std::string& name, const std::string& osName, const std::string& pubKeyPath,
                 const std::string& staticIP, const SizeRequest& sizes,
                 const std::string& userDataSource) {
  UnfinishedGuest guest(name);
  createVM(name, osName, pubKeyPath, staticIP, sizes, guest.made(), userDataSource);
  updateCloudVM(name, pubKeyPath, staticIP);
  guest.finish();
}

}  // namespace korvel
