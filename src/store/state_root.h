#pragma once

// Where the program keeps its state: the base-image cache and one directory per guest.

#include <string_view>

namespace korvel {

inline constexpr std::string_view imagesDir = "/var/lib/stavra/images";
inline constexpr std::string_view vmsDir = "/var/lib/stavra/vms";

}  // namespace korvel
