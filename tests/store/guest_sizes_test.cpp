#include "store/guest_sizes.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(GuestSizesTest, ReadsPlainPositiveNumbersOnly) {
  EXPECT_EQ(parseSize("2"), 2);
  EXPECT_EQ(parseSize(" 1024\n"), 1024);
  EXPECT_EQ(parseSize("999999999"), 999999999);
  for (const char* text : {"", "0", "-1", "+2", "1.5", "1e3", "2 2", "1000000000", "0x10", "two"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseSize(text).has_value());
  }
}

}  // namespace
}  // namespace korvel
