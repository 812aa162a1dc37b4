#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvel {

/// The bytes that the base64 text `text` (RFC 4648, the standard alphabet) encodes: line breaks
/// and blanks between its characters are skipped, and the first "=" ends it. Nothing when it
/// holds any other character.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace korvel
