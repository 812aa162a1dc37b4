#include "provision/ssh_key.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fatal_message_test.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"
#include "temp_dir_test.h"

namespace korvel {
namespace {

class PublicKeyTest : public TempDirTest {
 protected:
  std::string keyFile(const std::string& content) { return put("key.pub", content); }
};

const std::string kKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIE admin@host";

TEST_F(PublicKeyTest, AcceptsKeysAndTrimsThem) {
  struct Case {
    std::string content, key;
  } cases[] = {
      {kKey, kKey},
      {kKey + "\n", kKey},
      {kKey + "\r\n", kKey},
      {"  " + kKey + " \n\n", kKey},
      {"ssh-", "ssh-"},
      {"ssh-rsa AAAA a:b c#d", "ssh-rsa AAAA a:b c#d"},
      {"ssh-rsa AAAA key:", "ssh-rsa AAAA key:"},
      {"ssh-rsa AAAA \"quoted\" name", "ssh-rsa AAAA \"quoted\" name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.content));
    EXPECT_EQ(readPublicKey(keyFile(c.content)), c.key);
  }
}

TEST_F(PublicKeyTest, RefusesWhatIsNoKeyOrWouldChangeTheGuestsFiles) {
  struct Case {
    std::string content, reason;
  } cases[] = {
      {kKey + "\n" + kKey + "\n", "a line break at byte 50"},
      {"ssh-ed25519 AAAA it's mine", "a single quote (') at byte 20"},
      {"", "the key file is empty"},
      {" \n", "the key file is empty"},
      {"ecdsa-sha2-nistp256 AAAA admin@host", "begins with \"ssh-\""},
      {"SSH-ed25519 AAAA", "begins with \"ssh-\""},
      {"ssh", "begins with \"ssh-\""},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEA\n"
       "-----END OPENSSH PRIVATE KEY-----\n",
       "this is a private key"},
      {"ssh-ed25519 AAAA a\rb", "a line break"},
      {"ssh-ed25519 AAAA a\302\205b", "a line break"},
      {"ssh-ed25519 AAAA a\342\200\250b", "a line break"},
      {"ssh-ed25519 AAAA a\342\200\251b", "a line break"},
      {"ssh-ed25519 AAAA a #b", "\" #\" at byte 19"},
      {"ssh-ed25519 AAAA work: alice", "\": \" at byte 22"},
      {"ssh-ed25519\tAAAA admin", "a tab at byte 12"},
      {"ssh-ed25519 AAAA laptop\\n2", "a backslash at byte 24"},
      {"ssh-ed25519 AAAA lap\\ctop", "a backslash"},
      {std::string("ssh-ed25519 AAAA a\0b", 20), "the control character U+0000 at byte 19"},
      {"ssh-ed25519 AAAA a\x1b[31mb", "the control character U+001B"},
      {"ssh-ed25519 AAAA a\x7f", "the control character U+007F"},
      {"ssh-ed25519 AAAA a\xc2\x9b", "the control character U+009B"},
      {"ssh-ed25519 AAAA caf\xe9", "not UTF-8 (0xe9) at byte 21"},
      {"ssh-ed25519 AAAA \xed\xa0\x80", "not UTF-8 (0xed)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.content));
    std::string message = fatalMessage([&] { readPublicKey(keyFile(c.content)); });
    EXPECT_EQ(message.substr(0, message.find('\n')), "invalid SSH public key");
    EXPECT_NE(message.find("\n"), std::string::npos) << "no reason line";
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  }
}

TEST_F(PublicKeyTest, ReadsOnlyBoundedFilesAndPipes) {
  EXPECT_EQ(fatalMessage([] { readKeyFile("/dev/zero"); }),
            "read /dev/zero: a character device, not a regular file or pipe; give the key's .pub "
            "file");
  EXPECT_EQ(fatalMessage([&] { readKeyFile(dir_); }), "read " + dir_ + ": Is a directory");
  std::string big = keyFile(kKey + std::string(kKeyFileLimit, ' '));
  EXPECT_EQ(fatalMessage([&] { readKeyFile(big); }),
            "read " + big + ": larger than 64 KiB; an SSH public key file holds one line");
  std::string exact = keyFile(kKey + std::string(kKeyFileLimit - kKey.size(), ' '));
  EXPECT_EQ(readPublicKey(exact), kKey);

  // A FIFO whose writer opens it only after the reader did: the key, not an empty text. (One
  // that no writer ever opens is refused after its time; the end-to-end case shows that.)
  std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int w = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (w < 0) return;
    (void)!write(w, kKey.data(), kKey.size());
    close(w);
  });
  // Joined on every way out, so a reader that throws fails this test instead of the binary.
  struct Joined {
    std::thread& thread;
    ~Joined() { thread.join(); }
  } joined{writer};
  EXPECT_EQ(fatalMessage([&] { EXPECT_EQ(readPublicKey(fifo), kKey); }), "<no failure>");
  // A pipe with its writer: the bytes as written.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], kKey.data(), kKey.size()), static_cast<ssize_t>(kKey.size()));
  close(fds[1]);
  EXPECT_EQ(readPublicKey("/proc/self/fd/" + std::to_string(fds[0])), kKey);
  close(fds[0]);
}

TEST_F(PublicKeyTest, UnreadableFileIsASystemError) {
  EXPECT_EQ(fatalMessage([&] { readPublicKey(dir_ + "/none.pub"); }),
            "open " + dir_ + "/none.pub: No such file or directory");
}

}  // namespace
}  // namespace korvel
