#pragma once

#include <string_view>

namespace korvel {

inline constexpr std::string_view bridgeName = "br0";

/// Returns when /sys/class/net/br0 exists (following links); otherwise throws
/// "bridge not found: br0 (expected at /sys/class/net/br0)".
void ensureBridgeExists();

}  // namespace korvel
