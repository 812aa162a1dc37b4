/*
 * Fixes the text form of an autostart mark, an order and a delay in that sequence, by what the
 * parser accepts, what it refuses and whether the formatter's output reads back.
 */
#include "store/autostart_mark.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(AutostartMarkTest, ReadsWhatItWritesAndTheBounds) {
  struct Case {
    const char* text;
    int order;
    int delay;
  };
  // Blanks around the text are ignored and leading zeros are accepted, so order=007 gives 7.
  for (const Case& c : {Case{"order=10 delay=0", 10, 0}, Case{"  order=0 delay=3600\n", 0, 3600},
                        Case{"order=999 delay=7", 999, 7}, Case{"order=007 delay=0", 7, 0}}) {
    SCOPED_TRACE(c.text);
    std::optional<AutostartMark> mark = parseAutostartMark(c.text);
    ASSERT_TRUE(mark.has_value());
    EXPECT_EQ(mark->order, c.order);
    EXPECT_EQ(mark->delay, c.delay);
    EXPECT_EQ(parseAutostartMark(formatAutostartMark(*mark))->order, c.order);
  }
}

TEST(AutostartMarkTest, RefusesAnythingElse) {
  // 1000 and 3601 lie one past the highest values accepted above; 00001 is refused although its
  // value, 1, is in range.
  for (const char* text :
       {"", "order=10", "delay=0 order=10", "order=1000 delay=0", "order=10 delay=3601",
        "order=-1 delay=0", "order=10  delay=0", "order=10 delay=0 more", "order=10\ndelay=0",
        "order= delay=0", "order=10 delay=00001", "order=1e3 delay=0", "ORDER=10 delay=0"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseAutostartMark(text).has_value());
  }
}

}  // namespace
}  // namespace korvel
