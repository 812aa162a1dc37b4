#include "sys/run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>

namespace korvel {
namespace {

TEST(RunTest, CapturesBothStreamsInOrderAndTheExitStatus) {
  RunResult r = run({"sh", "-c", "printf out1; printf err1 >&2; printf out2; exit 3"});
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.succeeded());
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 3);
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
  EXPECT_TRUE(WIFSIGNALED(r.status));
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

TEST(RunQuietTest, IgnoresFailureAndMissingPrograms) {
  runQuiet({"sh", "-c", "echo noise; exit 1"});
  runQuiet({"korvel-no-such-program-anywhere"});
  SUCCEED();
}

}  // namespace
}  // namespace korvel
