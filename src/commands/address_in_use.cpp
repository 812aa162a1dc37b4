/*
 * Refuses a guest's name or address before it is used, by throwing at the first rule broken.
 * Addresses are compared by parsed value, not by spelling.
 */
#include "commands/address_in_use.h"

#include "provision/bridge.h"
#include "provision/ipv4.h"
#include "provision/yaml_name.h"
#include "store/guest_names.h"
#include "store/state_files.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"

namespace korvel {

void refuseAddressInUse(const std::string& name, const std::string& ip) {
  auto wanted = ipv4Value(ip);
  // Text that is no IPv4 address passes quietly here; checkNewGuest validates it beforehand.
  if (!wanted) return;
  for (const std::string& other : listVMNames()) {
    // A guest does not conflict with its own stored address.
    if (other == name) continue;
    std::string stored = readFileTrim(vmIPPath(other));
    // wanted holds a value here, so a stored text that does not parse never matches.
    if (ipv4Value(stored) == wanted) {
      fatal("IP address already in use: " + ip + "\nVM " + other + " has " + stored +
            "; give each guest an address of its own.");
    }
  }
}

void refuseGatewayAddress(const std::string& ip) {
  if (ipv4Value(ip) != ipv4Value(lanGateway)) return;
  fatal("IP address is the gateway's: " + ip + "\n" + std::string(lanGateway) +
        " is the host on br0, the gateway and name server every guest is given; choose one from " +
        "192.168.86.2 to 192.168.86.254.");
}

void checkNewGuest(const std::string& name, const std::string& ip) {
  checkNameForCloudInit(name);
  ensureBridgeExists();
  // Must come before the two address refusals, which both let unparsable text through.
  validateStaticIPv4(ip);
  refuseGatewayAddress(ip);
  if (entryExists(vmDir(name))) fatal("VM already exists: " + name);
  refuseAddressInUse(name, ip);
}

}  // namespace korvel
