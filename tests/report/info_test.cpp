#include "report/info.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace korvel {
namespace {

// Every view writes its times in one form; the one info writes for each guest must be what
// strftime writes, also at the ends of years, in leap years, before 1970 and far ahead.
TEST(UtcTimeTest, WritesWhatStrftimeWrites) {
  for (time_t when :
       {time_t{0}, time_t{-1}, time_t{951782400}, time_t{1798761599}, time_t{1798761600},
        time_t{4102444800}, time_t{253402300799}, time_t{253402300800}, time_t{-62135596800}}) {
    SCOPED_TRACE(when);
    struct tm t {};
    gmtime_r(&when, &t);
    char want[64];
    std::strftime(want, sizeof want, "%Y-%m-%dT%H:%M:%SZ", &t);
    EXPECT_EQ(utcTime(when), want);
  }
  EXPECT_EQ(utcTime(1798761599), "2026-12-31T23:59:59Z");
}

}  // namespace
}  // namespace korvel
