#include "sys/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "sys/file_io.h"
#include "sys/signals.h"
#include "temp_dir_test.h"

namespace korvel {
namespace {

TEST(RunTest, CapturesBothStreamsInOrderAndTheExitStatus) {
  RunResult r = run({"sh", "-c", "printf out1; printf err1 >&2; printf out2; exit 3"});
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.succeeded());
  ASSERT_TRUE(WIFEXITED(r.waitStatus));
  EXPECT_EQ(WEXITSTATUS(r.waitStatus), 3);
  EXPECT_EQ(r.output, "out1err1out2");
}

TEST(RunTest, GivesTheChildAnEmptyStandardInput) {
  RunResult r = run({"sh", "-c", "cat; echo done"});
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.output, "done\n");
}

TEST(RunTest, PassesArgumentsWithoutAShell) {
  RunResult r = run({"printf", "%s|", "a b", "$(echo no)", "'", ""});
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.output, "a b|$(echo no)|'||");
}

TEST(RunTest, TellsAProgramThatCannotStartFromOneThatFailed) {
  RunResult r = run({"korvel-no-such-program-anywhere"});
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(r.succeeded());
  EXPECT_EQ(r.output, "");
}

TEST(RunTest, ASignalledChildIsAFailure) {
  RunResult r = run({"sh", "-c", "echo before; kill -9 $$"});
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.succeeded());
  EXPECT_TRUE(WIFSIGNALED(r.waitStatus));
  EXPECT_EQ(r.output, "before\n");
}

TEST(RunTest, ReturnsWhenTheLastWriterClosesThePipe) {
  // Like QEMU's daemon mode: the launcher exits at once, its background child keeps the pipe
  // for a moment and writes last.
  auto t0 = std::chrono::steady_clock::now();
  RunResult r = run({"sh", "-c", "(sleep 0.3; echo late) & echo early"});
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.output, "early\nlate\n");
  EXPECT_GE(took, std::chrono::milliseconds(250));
}

TEST(RunTest, TheChildInheritsNoSignalStateAndNoExtraDescriptor) {
  // What a careless caller leaves: SIGTERM ignored, SIGINT blocked, descriptor 7 open.
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTERM, &ignore, &old);
  sigset_t block;
  sigset_t oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigprocmask(SIG_BLOCK, &block, &oldMask);
  // Put back on every way out, so that no later test runs with SIGTERM ignored.
  struct Restore {
    const struct sigaction& action;
    const sigset_t& mask;
    ~Restore() {
      close(7);
      sigprocmask(SIG_SETMASK, &mask, nullptr);
      sigaction(SIGTERM, &action, nullptr);
    }
  } restore{old, oldMask};
  int extra = open("/dev/null", O_RDONLY);  // no O_CLOEXEC
  ASSERT_GE(extra, 0);
  ASSERT_EQ(dup2(extra, 7), 7);
  close(extra);

  RunResult r = run({"sh", "-c",
                     "grep -E '^Sig(Ign|Blk):' /proc/self/status; ls /proc/self/fd | sort -n | "
                     "tr '\\n' ' '"});
  ASSERT_TRUE(r.succeeded()) << r.output;
  EXPECT_NE(r.output.find("SigBlk:\t0000000000000000\n"), std::string::npos) << r.output;
  // sh itself may ignore nothing; SIGTERM (bit 15) must not be ignored.
  size_t ign = r.output.find("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos);
  unsigned long long ignored = std::stoull(r.output.substr(ign + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGTERM - 1)), 0ULL) << r.output;
  // 0-2, plus the one ls opens for reading the directory.
  EXPECT_EQ(r.output.substr(r.output.rfind('\n') + 1), "0 1 2 3 ") << r.output;
}

TEST(RunTest, KeepsTheFirstMebibyteOfOutputDrainsTheRestAndSaysItCut) {
  RunResult r = run({"head", "-c", "3000000", "/dev/zero"});
  EXPECT_TRUE(r.succeeded());  // it was never left blocked on a full pipe
  EXPECT_EQ(r.output, std::string(1 << 20, '\0'));
  EXPECT_TRUE(r.outputCut);
  // Exactly the limit is whole.
  RunResult whole = run({"head", "-c", std::to_string(kRunOutputLimit), "/dev/zero"});
  EXPECT_EQ(whole.output.size(), kRunOutputLimit);
  EXPECT_FALSE(whole.outputCut);
}

TEST(RunTest, EndsAChildStillRunningAtTheLimit) {
  struct Case {
    const char* what;
    std::vector<std::string> argv;
  };
  // One keeps its output open, one closed it and lingers: both are ended at the limit.
  for (const Case& c : {Case{"writing", {"sh", "-c", "echo started; exec sleep 30"}},
                        Case{"closed its output", {"sh", "-c", "exec sleep 30 >&- 2>&-"}}}) {
    SCOPED_TRACE(c.what);
    auto t0 = std::chrono::steady_clock::now();
    RunResult r = run(c.argv, std::chrono::seconds(1));
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.succeeded());
    ASSERT_TRUE(WIFSIGNALED(r.waitStatus));
    EXPECT_EQ(WTERMSIG(r.waitStatus), SIGKILL);
    EXPECT_LT(took, std::chrono::seconds(20));
  }
  RunResult quick = run({"sh", "-c", "echo ok"}, std::chrono::seconds(5));
  EXPECT_TRUE(quick.succeeded());
  EXPECT_FALSE(quick.timedOut);
  EXPECT_EQ(quick.output, "ok\n");
}

class RunTogetherTest : public TempDirTest {};

TEST_F(RunTogetherTest, RunsAtOnceAndKeepsEachResultApart) {
  // The first waits (at most five seconds) for a file that only the second makes: one after the
  // other, it would give up.
  std::string mark = dir_ + "/second-ran";
  std::vector<RunResult> r = runTogether({
      {"sh", "-c",
       "echo first; i=0; while [ ! -e " + mark +
           " ]; do sleep 0.01; i=$((i+1)); [ $i -lt 500 ] || exit 9; done; echo done >&2; exit 4"},
      {"sh", "-c", ": >" + mark + "; echo second"},
      {"korvel-no-such-program-anywhere"},
  });
  ASSERT_EQ(r.size(), 3U);
  ASSERT_TRUE(WIFEXITED(r[0].waitStatus));
  EXPECT_EQ(WEXITSTATUS(r[0].waitStatus), 4);
  EXPECT_EQ(r[0].output, "first\ndone\n");
  EXPECT_TRUE(r[1].succeeded());
  EXPECT_EQ(r[1].output, "second\n");
  EXPECT_FALSE(r[2].started);
  EXPECT_EQ(r[2].startErrno, ENOENT);
}

class RunQuietTest : public TempDirTest {};

TEST_F(RunQuietTest, RunsWithEveryStreamOnTheNullDeviceAndIgnoresFailure) {
  std::string record = dir_ + "/streams";
  runQuiet({"sh", "-c",
            "exec 9>" + record +
                "; readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 | cat >&9; exit 1"});
  std::string streams;
  ASSERT_TRUE(tryReadFile(record, streams)) << "the program did not run";
  EXPECT_EQ(streams, "/dev/null\n/dev/null\n/dev/null\n");
  runQuiet({"korvel-no-such-program-anywhere"});  // returns, throws nothing
}

// More commands than run at once: each gets the time left in place of kSecondsLeft, and at the
// limit a child still running is asked to end (SIGTERM) before it is killed.
TEST(RunTest, RunsAllInTurnsAndAsksTheLastToEnd) {
  std::vector<std::vector<std::string>> argvs(kForegroundSlots + 6,
                                              {"sh", "-c", "echo $0", kSecondsLeft});
  argvs.push_back({"sh", "-c", "trap 'kill $!; echo asked to end; exit 3' TERM; sleep 30 & wait"});
  std::vector<RunResult> results = runAll(argvs, std::chrono::seconds(3), std::chrono::seconds(1));
  for (size_t i = 0; i + 1 < argvs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(results[i].succeeded());
    EXPECT_EQ(results[i].output, "2\n");
    EXPECT_FALSE(results[i].timedOut);
  }
  EXPECT_EQ(results.back().output, "asked to end\n");
  EXPECT_TRUE(results.back().timedOut);
  ASSERT_TRUE(WIFEXITED(results.back().waitStatus));
  EXPECT_EQ(WEXITSTATUS(results.back().waitStatus), 3);
}

}  // namespace
}  // namespace korvel
