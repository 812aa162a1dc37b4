#include "store/console_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel {
namespace {

struct TailCase {
  std::string text;
  size_t count;
  bool wholeFile;
  std::vector<std::string> lines;
};

TEST(ConsoleLogTest, TakesTheLastLinesWithoutTheirEnds) {
  const TailCase cases[] = {
      {"", 5, true, {}},
      {"one\r\ntwo\r\nthree\r\n", 2, true, {"two", "three"}},
      {"one\ntwo", 5, true, {"one", "two"}},  // the last line without its end counts
      {"a\n\nb\n", 5, true, {"a", "", "b"}},
      {"a\r\r\n", 1, true, {"a\r"}},              // only the carriage return of the line end goes
      {"cut off\nwhole\n", 5, false, {"whole"}},  // the end of a longer file: its first line is cut
      {"no line feed at all", 5, false, {}},
      {"x\ny\n", 0, true, {}},
  };
  for (const TailCase& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" " << c.count << ' ' << c.wholeFile);
    EXPECT_EQ(lastLines(c.text, c.count, c.wholeFile), c.lines);
  }
}

TEST(ConsoleLogTest, KnowsCloudInitsClosingLine) {
  EXPECT_TRUE(showsCloudInitFinished(
      {"[  OK  ] Started cloud-final.service",
       "[   41.5] cloud-init[612]: Cloud-init v. 24.1.3 finished at Mon, 21 Dec 2026 06:00:00 "
       "+0000. Datasource DataSourceNoCloud [seed=/dev/vdb].  Up 41.50 seconds"}));
  EXPECT_FALSE(showsCloudInitFinished({"Cloud-init v. 24.1.3 running 'modules:final' at Mon"}));
  EXPECT_FALSE(showsCloudInitFinished({"finished at noon", "Cloud-init v. 24.1"}));
  EXPECT_FALSE(showsCloudInitFinished({}));
}

}  // namespace
}  // namespace korvel
