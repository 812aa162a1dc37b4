#pragma once

// The fixed facts of the host that several subsystems share: where the state lives and the
// network the guests join. One low header, so that no subsystem reaches above its own floor
// for them.

#include <string_view>

namespace korvel {

inline constexpr std::string_view imagesDir = "/var/lib/stavra/images";
inline constexpr std::string_view vmsDir = "/var/lib/stavra/vms";
inline constexpr std::string_view bridgeName = "br0";
inline constexpr std::string_view lanCIDR = "192.168.86.0/24";
inline constexpr std::string_view lanGateway = "192.168.86.1";
inline constexpr std::string_view publicDNS = "8.8.8.8";

}  // namespace korvel
