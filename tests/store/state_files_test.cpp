#include "store/state_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "sys/file_io.h"
#include "temp_dir_test.h"

namespace korvel {
namespace {

using StateFileTest = TempDirTest;

TEST_F(StateFileTest, ReadsTrimmedContentOrDash) {
  EXPECT_EQ(readFileTrim(put("ip", "  192.168.86.20\r\n")), "192.168.86.20");
  EXPECT_EQ(readFileTrim(put("empty", "")), "");
  EXPECT_EQ(readFileTrim(put("dash", "-\n")), "-");
  EXPECT_EQ(readFileTrim(put("inner", " a b ")), "a b");
  EXPECT_EQ(readFileTrim(dir_ + "/missing"), "-");
  EXPECT_EQ(readFileTrim(dir_), "-");  // a directory
  std::string locked = put("locked", "x");
  chmod(locked.c_str(), 0);
  if (geteuid() != 0) {
    EXPECT_EQ(readFileTrim(locked), "-");
  }
}

TEST(MissingValueTest, OnlyASingleDashIsMissing) {
  EXPECT_TRUE(isMissing("-"));
  for (std::string v : {"", "--", " -", "- "}) EXPECT_FALSE(isMissing(v)) << v;
}

}  // namespace
}  // namespace korvel
