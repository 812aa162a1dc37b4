#pragma once

// The network the guests join: the host's bridge, the LAN and its gateway, and the name
// server their seeds name.

#include <string_view>

namespace korvel {

inline constexpr std::string_view bridgeName = "br0";
inline constexpr std::string_view lanCIDR = "192.168.86.0/24";
inline constexpr std::string_view lanGateway = "192.168.86.1";
inline constexpr std::string_view publicDNS = "8.8.8.8";

}  // namespace korvel
