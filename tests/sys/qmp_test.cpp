/*
 * Tests the QMP client at two levels: the sorting of single JSON lines, and whole exchanges over a
 * Unix socket. For the exchanges a fixture thread plays QEMU: it sends a greeting, answers the
 * first read as the negotiation and later reads with the prepared text, while it records what the
 * client sent. Each such test calls serve() first, then qmpExecute() on path_, and compares the
 * reply's reached flag, error and returned text.
 */
#include "sys/qmp.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "sys/fd.h"
#include "temp_dir_test.h"

namespace korvel {
namespace {

TEST(QMPTest, ReadsEachKindOfLine) {
  struct Case {
    const char* line;
    QMPLine kind;
    const char* detail;
  };
  // The detail depends on the kind: a return gives its value as compact JSON, so the spaces in the
  // input are gone, and an error gives its desc or a fallback text. The other kinds give an empty
  // string.
  const Case cases[] = {
      {R"({"QMP": {"version": {}, "capabilities": ["oob"]}})", QMPLine::kGreeting, ""},
      {R"({"return": {}})", QMPLine::kReturn, "{}"},
      {R"({"return": {"status": "running", "running": true}})", QMPLine::kReturn,
       R"({"status":"running","running":true})"},
      {R"({"error": {"class": "GenericError", "desc": "no such command"}})", QMPLine::kError,
       "no such command"},
      {R"({"error": "odd"})", QMPLine::kError, "no description"},
      {R"({"event": "POWERDOWN", "timestamp": {}})", QMPLine::kEvent, ""},
      {R"({"something": 1})", QMPLine::kInvalid, ""},
      {R"(["return"])", QMPLine::kInvalid, ""},
      {"not json", QMPLine::kInvalid, ""},
      {"", QMPLine::kInvalid, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Filled beforehand so that a kind without detail must clear it, not just leave it alone.
    std::string detail = "stale";
    EXPECT_EQ(readQMPLine(c.line, detail), c.kind);
    EXPECT_EQ(detail, c.detail);
  }
  EXPECT_EQ(qmpRunState(R"({"running":false,"status":"io-error"})"), "io-error");
  EXPECT_EQ(qmpRunState(R"({"status":3})"), "");
  EXPECT_EQ(qmpRunState("[]"), "");
}

// A QEMU of the test's own on a Unix socket: greets, takes the negotiation, then answers each
// command with `answer` (lines ending in line feeds, sent at once).
class QMPServerTest : public TempDirTest {
 protected:
  void serve(std::string greeting, std::string answer) {
    path_ = dir_ + "/qmp";
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path_.c_str());
    ASSERT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Listening starts before the thread does, so the client can connect at once; the connection
    // waits in the backlog until accept() takes it.
    ASSERT_EQ(::listen(listener_.get(), 1), 0);
    server_ = std::thread([this, greeting, answer] {
      Fd peer(::accept(listener_.get(), nullptr, nullptr));
      if (!peer.valid()) return;
      // The client may go before all of it is sent: no SIGPIPE for the test.
      (void)!::send(peer.get(), greeting.data(), greeting.size(), MSG_NOSIGNAL);
      char buf[4096];
      bool negotiated = false;
      ssize_t n;
      // Ends when the client closes its socket, which is what lets join() return.
      while ((n = ::read(peer.get(), buf, sizeof buf)) > 0) {
        received_ += std::string(buf, static_cast<size_t>(n));
        // Chosen by the order of reads, not by their content: this works because the client waits
        // for the reply to the negotiation before it sends its command.
        std::string reply = negotiated ? answer : "{\"return\": {}}\n";
        negotiated = true;
        (void)!::send(peer.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    });
  }
  void TearDown() override {
    // A std::thread destroyed while joinable terminates the program. The join also needs a client
    // to have connected, or the thread would stay in accept().
    if (server_.joinable()) server_.join();
    TempDirTest::TearDown();
  }

  std::string path_;
  Fd listener_;
  std::thread server_;
  // Written by the server thread without a lock, so a test may read it only after joining server_.
  std::string received_;
};

TEST_F(QMPServerTest, NegotiatesRunsTheCommandAndPassesOverEvents) {
  // The event and the return arrive in one send, so the client has to split the lines and pass
  // over the first to find its answer.
  serve("{\"QMP\": {\"version\": {}, \"capabilities\": []}}\n",
        "{\"event\": \"POWERDOWN\"}\n{\"return\": {\"status\": \"paused\"}}\n");
  QMPReply reply = qmpExecute(path_, "query-status", std::chrono::seconds(5));
  EXPECT_TRUE(reply.reached);
  EXPECT_EQ(reply.error, "");
  EXPECT_EQ(qmpRunState(reply.returned), "paused");
  server_.join();
  EXPECT_EQ(received_, "{\"execute\":\"qmp_capabilities\"}\n{\"execute\":\"query-status\"}\n");
}

TEST_F(QMPServerTest, SaysWhatWentWrong) {
  serve("{\"QMP\": {}}\n", "{\"error\": {\"desc\": \"The command is unknown\"}}\n");
  QMPReply reply = qmpExecute(path_, "quit-now", std::chrono::seconds(5));
  // A refusal still counts as reached: the peer greeted and answered, unlike the failures below,
  // where reached is false.
  EXPECT_TRUE(reply.reached);
  EXPECT_EQ(reply.error, "QEMU refused quit-now: The command is unknown");
}

TEST_F(QMPServerTest, RefusesAPeerThatDoesNotGreetAsQEMU) {
  serve("SSH-2.0-not-qemu\n", "");
  QMPReply reply = qmpExecute(path_, "system_powerdown", std::chrono::seconds(5));
  EXPECT_FALSE(reply.reached);
  EXPECT_EQ(reply.error, "the socket did not greet as QEMU does");
}

TEST_F(QMPServerTest, GivesUpOnASilentPeerAtTheLimit) {
  // An empty greeting sends no bytes, so the connection is open but the client waits for a line
  // until its 300 ms run out.
  serve("", "");
  auto started = std::chrono::steady_clock::now();
  QMPReply reply = qmpExecute(path_, "system_powerdown", std::chrono::milliseconds(300));
  EXPECT_FALSE(reply.reached);
  EXPECT_EQ(reply.error, "QEMU did not answer in time");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(QMPServerTest, BoundsALineWithoutAnEnd) {
  // No line feed ever comes, so the client must stop by size, well before its five seconds.
  serve(std::string(kQMPLineLimit + 10000, 'x'), "");
  QMPReply reply = qmpExecute(path_, "system_powerdown", std::chrono::seconds(5));
  EXPECT_FALSE(reply.reached);
  EXPECT_EQ(reply.error, "QEMU sent a line of more than 1048576 bytes");
}

TEST(QMPTest, NamesASocketThatIsNotThere) {
  QMPReply reply = qmpExecute("/nonexistent/qmp", "system_powerdown", std::chrono::seconds(1));
  EXPECT_FALSE(reply.reached);
  EXPECT_EQ(reply.error, "connect /nonexistent/qmp: No such file or directory");
}

}  // namespace
}  // namespace korvel
