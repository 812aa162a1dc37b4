#pragma once

#include "provision/lan.h"

namespace korvel {

/// Whether /sys/class/net/br0 exists (following links).
bool bridgeExists();

/// Returns when /sys/class/net/br0 exists (following links); otherwise throws
/// "bridge not found: br0 (expected at /sys/class/net/br0)".
void ensureBridgeExists();

}  // namespace korvel
