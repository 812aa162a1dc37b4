#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvel {

/// The number `text` spells in plain decimal: one to `maxDigits` ASCII digits (at most 18, so
/// that no value overflows) and nothing else, no sign, no blank; leading zeros allowed.
std::optional<uint64_t> plainDecimal(std::string_view text, size_t maxDigits);

}  // namespace korvel
