#include "provision/ssh_key.h"

#include <gtest/gtest.h>
#include <stdlib.h>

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

TEST_F(PublicKeyTest, RefusesWhatIsNoKeyOrWouldChangeTheYAML) {
  for (const std::string& content : std::vector<std::string>{
           kKey + "\n" + kKey + "\n",              // two keys
           "ssh-ed25519 AAAA it's mine",           // single quote
           "",                                     // empty
           "ecdsa-sha2-nistp256 AAAA admin@host",  // type not ssh-
           "SSH-ed25519 AAAA",                     // upper case
           "ssh",                                  // too short
           "ssh-ed25519 AAAA a\rb",                // carriage return inside
           "ssh-ed25519 AAAA a\xc2\x85"
           "b",  // next line
           "ssh-ed25519 AAAA a\xe2\x80\xa8"
           "b",  // line separator
           "ssh-ed25519 AAAA a\xe2\x80\xa9"
           "b",                             // paragraph separator
           "ssh-ed25519 AAAA a #b",         // YAML comment
           "ssh-ed25519 AAAA work: alice",  // YAML mapping
           "ssh-ed25519\tAAAA admin",       // tab
       }) {
    SCOPED_TRACE(testing::PrintToString(content));
    EXPECT_EQ(fatalMessage([&] { readPublicKey(keyFile(content)); }), "invalid SSH public key");
  }
}

TEST_F(PublicKeyTest, UnreadableFileIsASystemError) {
  EXPECT_EQ(fatalMessage([&] { readPublicKey(dir_ + "/none.pub"); }),
            "open " + dir_ + "/none.pub: No such file or directory");
}

}  // namespace
}  // namespace korvel
