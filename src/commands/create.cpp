#include "commands/create.h"

#include <sys/stat.h>

#include <cstdio>

#include "provision/bridge.h"
#include "provision/ipv4.h"
#include "provision/mac.h"
#include "provision/seed.h"
#include "provision/ssh_key.h"
#include "provision/yaml_name.h"
#include "store/guest_lock.h"
#include "store/image_cache.h"
#include "store/os_images.h"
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
              const std::string& staticIP) {
  checkNameForCloudInit(name);
  if (!isCatalogueKey(osName)) fatal("unsupported OS: " + osName);
  ensureBridgeExists();
  validateStaticIPv4(staticIP);
  refuseExistingGuest(name);  // before a download that the guest would not use
  ensureBaseImage(osName);
  // The key is read once and checked before anything is written: a refused file (a private
  // key, say) must not be copied into the guest's directory.
  const std::string& key = keyFileBytesOnce(pubKeyPath);
  checkPublicKey(key);

  const std::string dir = vmDir(name);
  makeDirs(dir);
  lockGuest(name);
  refuseExistingGuest(name);  // again under the lock: another create may have won
  replaceFile(vmPubKeyPath(name), key);
  replaceFile(osNamePath(name), osName);
  replaceFile(vmIPPath(name), std::string(trimWhiteSpace(staticIP)));
  const std::string mac = generateLocallyAdministeredMAC();
  replaceFile(vmMACPath(name), mac);

  RunResult overlay = run({"qemu-img", "create", "-f", "qcow2", "-F", "qcow2", "-b",
                           imagePath(osName), diskPath(name)});
  if (!overlay.succeeded()) fatal(withStartFailure(overlay.output, overlay, "qemu-img"));
  // The disk holds the guest's data and its SSH host keys: no one else may read it.
  if (::chmod(diskPath(name).c_str(), 0600) != 0) fatalSys("chmod", diskPath(name));
  RunResult resize = run({"qemu-img", "resize", diskPath(name), "12G"});
  if (!resize.succeeded()) {
    fatal(withStartFailure("disk resize failed:\n" + resize.output, resize, "qemu-img"));
  }

  createCloudInitSeed(name, osName, vmPubKeyPath(name), staticIP, mac);
  std::printf("VM created: %s OS: %s IP: %s BRIDGE: %s\n", name.c_str(), osName.c_str(),
              staticIP.c_str(), std::string(bridgeName).c_str());
}

}  // namespace korvel
