/*
 * Tests how a guest's process is recognised from its pid file: the number in the file counts only
 * if that same process holds the record lock on it. The fixture forks a child that takes the lock,
 * because a process's own record locks are not reported back to it. The tests then vary the file's
 * text, the holder's life and the kind of file at the path.
 */
#include "store/liveness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "sys/file_io.h"
#include "temp_dir_test.h"

namespace korvel {
namespace {

TEST(PlainPidTest, OnlyAPlainDecimalAboveOneIsAPid) {
  struct Case {
    std::string text;
    pid_t pid;
  } cases[] = {
      {"1234", 1234}, {" 1234\r\n", 1234}, {"2", 2},
      {"", 0},        {"  ", 0},           {"1", 0},
      {"0", 0},       {"-1", 0},           {"01234", 0},
      {"+1234", 0},   {"1234 2", 0},       {"12a", 0},
      {"../self", 0}, {"1234567890", 0},   {"99999999999999999999", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(plainPid(c.text), c.pid);
  }
}

// A child that takes QEMU's kind of lock (a POSIX record lock) on the pid file and waits.
class PidFileLockTest : public TempDirTest {
 protected:
  // Returns once the child holds the lock: the child writes its byte only after lockf succeeds,
  // and the parent's read waits for it. The caller must pass the pid to end().
  pid_t startHolder() {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(path_.c_str(), O_RDWR | O_CREAT, 0644);
      // The lock is taken after the fork because record locks are not inherited. _exit skips the
      // exit handlers and buffered output copied from the test process.
      if (fd < 0 || lockf(fd, F_TLOCK, 0) != 0) _exit(1);
      (void)!write(ready[1], "x", 1);
      pause();
      _exit(0);
    }
    char c;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    close(ready[1]);
    return pid;
  }
  void end(pid_t pid) {
    // waitpid returns only when the child has ended, so its lock is gone by then and no zombie is
    // left.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  std::string path_;

  void SetUp() override {
    // The base class goes first because path_ is built on dir_.
    TempDirTest::SetUp();
    path_ = dir_ + "/vm.pid";
  }
};

TEST_F(PidFileLockTest, OnlyTheLockHolderNamedInTheFileIsTheGuest) {
  pid_t holder = startHolder();
  struct Case {
    std::string text;
    bool guest;
  } cases[] = {
      {std::to_string(holder), true},
      {std::to_string(holder) + "\n", true},
      {std::to_string(getpid()), false},  // a live process that holds no lock on the file
      {"1", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    writeFile(path_, c.text);  // in place, as QEMU does: the lock stays on this file
    PidFile file;
    ASSERT_TRUE(openPidFile(path_, file));
    EXPECT_EQ(pidFileLockHolder(file.fd.get()), holder);
    EXPECT_EQ(lockedGuestPid(file), c.guest ? holder : 0);
  }
  // Opened while the holder lives, so the lock is queried on a descriptor that outlasts it.
  PidFile file;
  ASSERT_TRUE(openPidFile(path_, file));
  end(holder);
  EXPECT_EQ(pidFileLockHolder(file.fd.get()), 0) << "the lock goes with the process";
  EXPECT_EQ(lockedGuestPid(file), 0);
}

TEST_F(PidFileLockTest, ALinkAtThePidFileIsNotFollowed) {
  pid_t holder = startHolder();
  std::string link = dir_ + "/link.pid";
  ASSERT_EQ(symlink(path_.c_str(), link.c_str()), 0);
  // The target would pass by itself, being locked by the process it names, so only the link can
  // cause the refusal.
  writeFile(path_, std::to_string(holder));
  PidFile file;
  EXPECT_FALSE(openPidFile(link, file));
  EXPECT_EQ(errno, ELOOP);
  end(holder);
}

TEST_F(PidFileLockTest, OnlyARegularFileIsReadAndNothingWaits) {
  ASSERT_EQ(mkfifo(path_.c_str(), 0644), 0);  // no writer: a blocking open would wait for ever
  PidFile file;
  EXPECT_FALSE(openPidFile(path_, file));
  // EINVAL tells a file of the wrong kind apart from a link, which gives ELOOP.
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
}  // namespace korvel
