#include "store/state_files.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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
}

// Runs `check` in a child process whose effective capabilities lack the two that let root read
// any file, so that a file without read permission is unreadable there also when the suite
// runs as root; returns whether the check held.
template <typename Check>
bool holdsWithoutReadOverride(Check check) {
  pid_t child = fork();
  if (child == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) _exit(3);
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[0].effective &= ~(1u << cap);
    if (syscall(SYS_capset, &header, data) != 0) _exit(3);
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(StateFileTest, AFileThatCannotBeReadIsMissing) {
  std::string locked = put("locked", "x");
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  EXPECT_TRUE(holdsWithoutReadOverride([&] { return readFileTrim(locked) == "-"; }));
  // The same child reads a readable file, so the check above cannot pass by failing to run.
  std::string open = put("open", " y ");
  EXPECT_TRUE(holdsWithoutReadOverride([&] { return readFileTrim(open) == "y"; }));
}

TEST_F(StateFileTest, OnlyRegularFilesWithinTheBoundAreRead) {
  std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);  // no writer: a blocking open would wait for ever
  EXPECT_EQ(readFileTrim(fifo), "-");
  EXPECT_EQ(readFileTrim("/dev/zero"), "-");
  std::string atLimit(kStateFileLimit, 'a');
  EXPECT_EQ(readFileTrim(put("full", atLimit)), atLimit);
  EXPECT_EQ(readFileTrim(put("over", atLimit + "a")), "-");
}

TEST_F(StateFileTest, AWrittenValueReadsBackTrimmedAndReplacesTheOld) {
  std::string path = put("vm.ip", "192.168.86.99 and more");
  writeStateFile(path, " 192.168.86.20\n");
  std::string raw;
  ASSERT_TRUE(tryReadFile(path, raw));
  EXPECT_EQ(raw, "192.168.86.20");  // no line end, nothing of the old value
  EXPECT_TRUE(tryWriteStateFile(path, "x"));
  EXPECT_EQ(readFileTrim(path), "x");
  EXPECT_FALSE(tryWriteStateFile(dir_ + "/no-such-dir/vm.ip", "x"));
}

TEST(MissingValueTest, OnlyASingleDashIsMissing) {
  EXPECT_TRUE(isMissing("-"));
  for (std::string v : {"", "--", " -", "- "}) EXPECT_FALSE(isMissing(v)) << v;
}

}  // namespace
}  // namespace korvel
