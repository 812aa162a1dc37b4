/*
 * Checks the strict reading of unsigned decimal numbers: digits alone, no more of them than the
 * caller allows, and nullopt for everything else, with no sign, blank or exponent passed over.
 */
#include "sys/decimal.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace korvel {
namespace {

TEST(DecimalTest, ReadsOnlyPlainDigitsWithinTheirCount) {
  const std::vector<std::pair<std::string, uint64_t>> good = {
      {"0", 0}, {"7", 7}, {"007", 7}, {"65535", 65535}, {"999999999999999999", 999999999999999999}};
  for (const auto& [text, want] : good) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(plainDecimal(text, 18).has_value());
    EXPECT_EQ(*plainDecimal(text, 18), want);
  }
  for (const char* text : {"", " 1", "1 ", "+1", "-1", "1e3", "0x10", "1.0", "１", "12a"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(plainDecimal(text, 18).has_value());
  }
  EXPECT_FALSE(plainDecimal("123456", 5).has_value());
  EXPECT_TRUE(plainDecimal("12345", 5).has_value());
  // No count lets a value past 18 digits overflow.
  EXPECT_FALSE(plainDecimal("18446744073709551616", 30).has_value());
  // The explicit length keeps the zero byte in the string; it must be refused, not taken as the
  // end of "1".
  EXPECT_FALSE(plainDecimal(std::string("1\0", 2), 5).has_value());
}

}  // namespace
}  // namespace korvel
