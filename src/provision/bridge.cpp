/*
 * Answers from sysfs alone: the kernel lists each network interface under /sys/class/net, so a
 * path test is enough to find the bridge.
 */
#include "provision/bridge.h"

#include <string>

#include "sys/fatal_error.h"
#include "sys/file_io.h"

namespace korvel {

namespace {
std::string bridgePath() { return "/sys/class/net/" + std::string(bridgeName); }
}  // namespace

bool bridgeExists() { return pathExists(bridgePath()); }

void ensureBridgeExists() {
  const std::string path = bridgePath();
  if (!pathExists(path)) {
    fatal("bridge not found: " + std::string(bridgeName) + " (expected at " + path + ")");
  }
}

}  // namespace korvel
