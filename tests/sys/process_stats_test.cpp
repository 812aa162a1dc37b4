/*
 * Checks how CPU times are read from the text of a Linux /proc stat line and a cgroup's cpu.stat,
 * then takes one live sample of the test process itself. The parsers get literal strings, so only
 * the last test depends on the running system.
 */
#include "sys/process_stats.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace korvel {
namespace {

TEST(ProcessStatsTest, ReadsTheTimesAfterAnyCommandName) {
  // Numbers after the state count positions, with 111, 222 and 333 standing in places 11, 12 and
  // 19. A parser that split at the first space or parenthesis in the name would land on others.
  const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 111 222 13 14 15 16 17 18 333 20 21\n";
  for (const std::string& comm : {std::string("(qemu)"), std::string("(a) b ) c)"),
                                  std::string("(x y 1 2 3)"), std::string("()")}) {
    SCOPED_TRACE(comm);
    auto times = parseProcStat("4242 " + comm + tail);
    ASSERT_TRUE(times.has_value());
    EXPECT_EQ(times->userTicks, 111U);
    EXPECT_EQ(times->systemTicks, 222U);
    EXPECT_EQ(times->startTicks, 333U);
  }
  for (const char* bad : {"", "4242 (qemu)", "4242 (qemu) S 1 2", "4242 qemu S 1 2 3",
                          "4242 (q) S 1 2 3 4 5 6 7 8 9 10 -1 222 13 14 15 16 17 18 333"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseProcStat(bad).has_value());
  }
}

TEST(ProcessStatsTest, ReadsTheCgroupsUsage) {
  EXPECT_EQ(cpuStatUsageMicros("usage_usec 1234\nuser_usec 1000\nsystem_usec 234\n"), 1234U);
  EXPECT_EQ(cpuStatUsageMicros("user_usec 1\nusage_usec 7"), 7U);
  EXPECT_FALSE(cpuStatUsageMicros("user_usec 1\n").has_value());
  EXPECT_FALSE(cpuStatUsageMicros("usage_usec x\n").has_value());
}

TEST(ProcessStatsTest, SamplesThisProcess) {
  auto sample = sampleProcess(::getpid(), "");
  ASSERT_TRUE(sample.has_value());
  EXPECT_GT(sample->residentBytes, 0U);
  EXPECT_GE(sample->uptimeSeconds, 0);
  EXPECT_FALSE(sample->fromCgroup);
  // Above the highest pid Linux hands out, so no process can have it.
  EXPECT_FALSE(sampleProcess(0x7ffffff0, "").has_value());
}

}  // namespace
}  // namespace korvel
