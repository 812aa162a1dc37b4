/*
 * Tests two readers of sizes typed as text: one takes bare positive numbers, the other also takes
 * binary unit suffixes and converts to the unit given as a power of two.
 */
#include "store/guest_sizes.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(GuestSizesTest, ReadsPlainPositiveNumbersOnly) {
  EXPECT_EQ(parseSize("2"), 2);
  EXPECT_EQ(parseSize(" 1024\n"), 1024);
  EXPECT_EQ(parseSize("999999999"), 999999999);
  // Nine digits are the most accepted, so 1000000000 is refused, as is zero.
  for (const char* text : {"", "0", "-1", "+2", "1.5", "1e3", "2 2", "1000000000", "0x10", "two"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseSize(text).has_value());
  }
}

TEST(GuestSizesTest, TakesSizesWithBinaryUnits) {
  struct Case {
    const char* text;
    int unitShift;
    int64_t value;
  };
  // A bare number is already in the target unit. With a suffix it is converted: 4194304K at shift
  // 20 is 4194304 * 2^10 / 2^20 = 4096.
  const Case accepted[] = {
      {"2048", 20, 2048}, {"2G", 20, 2048},    {"2g", 20, 2048},      {"2GiB", 20, 2048},
      {"2GB", 20, 2048},  {"1536M", 20, 1536}, {"1536MiB", 20, 1536}, {"4194304K", 20, 4096},
      {"20", 30, 20},     {"20G", 30, 20},     {"1T", 30, 1024},      {"2P", 30, 2097152},
      {"3072M", 30, 3},   {" 8G\n", 30, 8},
  };
  for (const Case& c : accepted) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseSizeIn(c.text, c.unitShift), c.value);
  }
  // 512M at shift 30 is half a unit, and it is refused rather than rounded. 999999999P would be
  // about 1.1e24 bytes, more than 64 bits can hold.
  const Case refused[] = {
      {"512M", 30, 0}, {"1K", 20, 0},    {"1.5G", 20, 0},       {"G", 20, 0},
      {"2X", 20, 0},   {"2Gi", 20, 0},   {"2 G", 20, 0},        {"0G", 20, 0},
      {"-2G", 20, 0},  {"2GiBs", 20, 0}, {"999999999P", 20, 0}, {"", 20, 0},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(parseSizeIn(c.text, c.unitShift).has_value());
  }
}

}  // namespace
}  // namespace korvel
