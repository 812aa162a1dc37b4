#pragma once

#include <string>
#include <string_view>

namespace korvel {

/// The text that stands for a state file that could not be read.
inline constexpr std::string_view kMissing = "-";

/// The file's content without surrounding Unicode white space, or "-" when it cannot be read.
std::string readFileTrim(const std::string& path);

/// Whether a value read by readFileTrim stands for a missing one (exactly "-").
bool isMissing(std::string_view value);

}  // namespace korvel
