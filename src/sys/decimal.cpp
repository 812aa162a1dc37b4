/*
 * Parses unsigned decimal strictly, refusing by length before looking at the digits.
 */
#include "sys/decimal.h"

#include <algorithm>

namespace korvel {

std::optional<uint64_t> plainDecimal(std::string_view text, size_t maxDigits) {
  // Eighteen nines are below 2^64, so the loop needs no overflow check.
  if (text.empty() || text.size() > std::min<size_t>(maxDigits, 18)) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

}  // namespace korvel
