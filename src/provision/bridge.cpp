#include "provision/bridge.h"

#include <string>

#include "sys/fatal_error.h"
#include "sys/file_io.h"

namespace korvel {

void ensureBridgeExists() {
  const std::string path = "/sys/class/net/" + std::string(bridgeName);
  if (!pathExists(path)) {
    fatal("bridge not found: " + std::string(bridgeName) + " (expected at " + path + ")");
  }
}

}  // namespace korvel
