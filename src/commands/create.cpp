#include "commands/create.h"

#include <cstdio>

#include "provision/bridge.h"
#include "provision/ipv4.h"
#include "provision/mac.h"
#include "provision/seed.h"
#include "provision/yaml_name.h"
#include "store/image_cache.h"
#include "store/os_images.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"
#include "sys/run.h"
#include "sys/unicode.h"

namespace korvel {

void createVM(const std::string& name, const std::string& osName, const std::string& pubKeyPath,
              const std::string& staticIP) {
  checkNameForCloudInit(name);
  if (!isCatalogueKey(osName)) fatal("unsupported OS: " + osName);
  ensureBridgeExists();
  validateStaticIPv4(staticIP);
  // Creating over an existing guest would overwrite its disk, even under a running QEMU.
  if (entryExists(diskPath(name))) fatal("VM already exists: " + name);
  ensureBaseImage(osName);

  const std::string dir = vmDir(name);
  makeDirs(dir);
  const std::string key = readFile(pubKeyPath);
  replaceFile(vmPubKeyPath(name), key);
  replaceFile(joinPath({dir, "os.name"}), osName);
  replaceFile(vmIPPath(name), std::string(trimWhiteSpace(staticIP)));
  const std::string mac = generateLocallyAdministeredMAC();
  replaceFile(vmMACPath(name), mac);

  RunResult overlay = run({"qemu-img", "create", "-f", "qcow2", "-F", "qcow2", "-b",
                           imagePath(osName), diskPath(name)});
  if (!overlay.succeeded()) fatal(overlay.output);
  RunResult resize = run({"qemu-img", "resize", diskPath(name), "12G"});
  if (!resize.succeeded()) fatal("disk resize failed:\n" + resize.output);

  createCloudInitSeed(name, osName, vmPubKeyPath(name), staticIP, mac);
  std::printf("VM created: %s OS: %s IP: %s BRIDGE: %s\n", name.c_str(), osName.c_str(),
              staticIP.c_str(), std::string(bridgeName).c_str());
}

}  // namespace korvel
