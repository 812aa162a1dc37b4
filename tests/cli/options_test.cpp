#include "cli/options.h"

#include <gtest/gtest.h>

#include "cli/name_rule.h"
#include "fatal_message_test.h"
#include "sys/fatal_error.h"

namespace korvel {
namespace {

using Args = std::vector<std::string>;

TEST(OptionLookupTest, FindsValuesByTheScanRules) {
  struct Case {
    Args args;
    std::string key;
    std::string value;  // "<absent>" when the key counts as absent
  } cases[] = {
      {{"korvel-se", "create", "vm1", "--os", "debian"}, "--os", "debian"},
      // The name itself is scanned: a guest named --os.
      {{"korvel-se", "create", "--os", "ubuntu", "--ip", "x"}, "--os", "ubuntu"},
      // First occurrence wins.
      {{"k", "create", "vm1", "--os", "debian", "--os", "fedora"}, "--os", "debian"},
      // A key in last place counts as absent.
      {{"k", "update-cloud", "vm1", "--pubkey-path", "k.pub", "--ip"}, "--ip", "<absent>"},
      // Joined key and value is not the key.
      {{"k", "create", "vm1", "--ip=192.168.86.20"}, "--ip", "<absent>"},
      // The value is any word: empty, another key, or starting with "--".
      {{"k", "create", "vm1", "--ip", ""}, "--ip", ""},
      {{"k", "create", "vm1", "--os", "--ip", "1"}, "--os", "--ip"},
      {{"k", "create", "vm1", "--ip", "--os"}, "--ip", "--os"},
      // Word 0 and word 1 are scanned as well.
      {{"--os", "x", "vm1"}, "--os", "x"},
      // Case matters.
      {{"k", "create", "vm1", "--OS", "debian"}, "--os", "<absent>"},
      {{}, "--os", "<absent>"},
      {{"--os"}, "--os", "<absent>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + " " + c.key);
    if (c.value == "<absent>") {
      EXPECT_EQ(parseArgOptional(c.args, c.key), "");
      EXPECT_EQ(fatalMessage([&] { parseArg(c.args, c.key); }),
                "missing required argument: " + c.key);
    } else {
      EXPECT_EQ(parseArg(c.args, c.key), c.value);
      EXPECT_EQ(parseArgOptional(c.args, c.key), c.value);
    }
  }
}

TEST(NameRuleTest, AcceptsPlainDirectoryNames) {
  for (std::string name :
       {"vm1", "web-01", "-web", "a b", "...", ".a", "a.", "x:y", "名前", "\t"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(isValidVMName(name));
    EXPECT_NO_THROW(checkVMName(name));
  }
}

TEST(NameRuleTest, RefusesOthersNamingThem) {
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", "/", "a,b",
                                                          std::string("a\0b", 3), "a\nb", "a\rb"}) {
    SCOPED_TRACE(testing::PrintToString(name));
    EXPECT_FALSE(isValidVMName(name));
    std::string message = fatalMessage([&] { checkVMName(name); });
    EXPECT_NE(message.find("\"" + name + "\""), std::string::npos) << message;
  }
}

// What the unit's KORVEL_SE_SHUTDOWN_TIMEOUT may hold, as systemd writes times.
TEST(TimeSpanTest, ReadsSecondsAndSystemdTimes) {
  const std::pair<const char*, long long> good[] = {
      {"60", 60},        {"5min", 300},      {"90s", 90},           {"1h 30min", 5400},
      {"1h30min", 5400}, {"2 minutes", 120}, {"1hr 1m 1sec", 3661}, {"999999", 999999},
      {" 45 ", 45},      {"0", 0},
  };
  for (const auto& [text, seconds] : good) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseTimeSpan(text), seconds);
  }
  for (const char* bad : {"", " ", "min", "5 mon", "5minutes5", "1.5min", "-5", "5min x", "1000000",
                          "278h", "5ms", "12345678s", "1d"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parseTimeSpan(bad), std::nullopt);
  }
}

}  // namespace
}  // namespace korvel
