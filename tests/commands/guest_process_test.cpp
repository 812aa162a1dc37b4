#include "commands/guest_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "sys/file_io.h"
#include "temp_dir_test.h"

namespace korvel {
namespace {

class PidFileTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    path_ = dir_ + "/vm.pid";
  }
  // Writes the pid file, its modification time `ageSeconds` in the past.
  void write(const std::string& text, long ageSeconds = 0) {
    writeFile(path_, text);
    if (ageSeconds > 0) {
      struct timeval now;
      gettimeofday(&now, nullptr);
      struct timeval times[2] = {now, now};
      times[0].tv_sec -= ageSeconds;
      times[1].tv_sec -= ageSeconds;
      utimes(path_.c_str(), times);
    }
  }
  std::string path_;
};

TEST_F(PidFileTest, OnlyAPlainPidOfAnOlderProcessNamesIt) {
  const std::string self = std::to_string(getpid());  // started before the file is written
  struct Case {
    std::string text;
    long age;
    bool names;
  } cases[] = {
      {self, 0, true},         {" " + self + "\r\n", 0, true},
      {self, 3600, false},  // written before this process started: the number was reused
      {"", 0, false},          {"  ", 0, false},
      {"1", 0, false},         {"0", 0, false},
      {"-1", 0, false},        {"0" + self, 0, false},
      {"+" + self, 0, false},  {self + " 2", 0, false},
      {"999999999", 0, false}, {"99999999999999999999", 0, false},
      {"../self", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " age " + std::to_string(c.age));
    write(c.text, c.age);
    EXPECT_EQ(pidFileNamesItsProcess(c.text, path_), c.names);
  }
}

TEST_F(PidFileTest, MissingPidFileNamesNothing) {
  EXPECT_FALSE(pidFileNamesItsProcess(std::to_string(getpid()), path_));
}

}  // namespace
}  // namespace korvel
