#include "commands/address_in_use.h"

#include "provision/ipv4.h"
#include "store/guest_names.h"
#include "store/state_files.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"

namespace korvel {

void refuseAddressInUse(const std::string& name, const std::string& ip) {
  auto wanted = ipv4Value(ip);
  if (!wanted) return;
  for (const std::string& other : listVMNames()) {
    if (other == name) continue;
    std::string stored = readFileTrim(vmIPPath(other));
    if (ipv4Value(stored) == wanted) {
      fatal("IP address already in use: " + ip + "\nVM " + other + " has " + stored +
            "; give each guest an address of its own.");
    }
  }
}

}  // namespace korvel
