#include "provision/yaml_name.h"

#include <gtest/gtest.h>

#include "fatal_message_test.h"
#include "provision/seed.h"
#include "sys/fatal_error.h"
#include "sys/run.h"

namespace korvel {
namespace {

const std::vector<std::string> kReadsBack = {
    "web1",      "web-01", "-web", "?web",  "we:b", "we b",  "db.example", "a#b", "x!",
    "node_7",    "1a",     "0x1g", "1.2.3", "yess", "nullx", "Ünïcode",    "a'b", "a\"b",
    "2024-1-1x", "a@b",    "~x",   "+",     "-x-",  "<",     "web:1"};

// Refused names that the guest's YAML parser would not read back as themselves.
const std::vector<std::string> kChanged = {
    "web #1",     "a\tb",  "key: value", "web:",   ":",      "#web",
    ",web",       "[web]", "]w",         "{w}",    "}w",     "&anchor",
    "*alias",     "!tag",  "|w",         ">w",     "'w",     "\"w",
    "%w",         "@w",    "`w",         "101",    "0x1f",   "1.5",
    "-3",         "yes",   "No",         "ON",     "off",    "TRUE",
    "false",      "null",  "NULL",       "~",      "=",      "<<",
    "2024-01-01", "1_000", "0b101",      "017",    ".5",     "1:30",
    ".inf",       "-.INF", ".nan",       " web",   "web ",   "- web",
    "-",          "? web", "?",          "a\001b", "a\177b", "a\342\200\250b",
    "a\302\205b"};

// Refused by choice although the parser reads them back: booleans in any case.
const std::vector<std::string> kRefusedAnyCase = {"y", "Y", "n", "N", "yEs", "oN", "nULL"};

// Names that read back themselves, but whose instance id (name, "-", the time) reads as a float.
const std::vector<std::string> kInstanceIDChanged = {"1.e", ".5e", "+2.E", "1_0.0e", "-1.e"};

TEST(YAMLNameTest, NamesWhoseInstanceIdIsANumberAreNoHostNames) {
  for (const std::string& n : kInstanceIDChanged) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(readsBackInYAML(n));
    EXPECT_FALSE(readsBackInYAML(n + "-1797749244"));
    EXPECT_FALSE(isHostNameLabel(n));
  }
  // Every label shape near a number, a date or a boolean gives an instance id that reads back.
  for (const std::string& n :
       {std::string("1"), std::string("0"), std::string("1e5"), std::string("2024-1"),
        std::string("2024-01"), std::string("2024-01-0"), std::string("0x1"), std::string("0b1"),
        std::string("1-2"), std::string("e"), std::string("inf"), std::string("nan"),
        std::string("yes"), std::string("1E-1"), std::string("190-20")}) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(isHostNameLabel(n));
    EXPECT_TRUE(readsBackInYAML(instanceIDNow(n)));
    EXPECT_TRUE(readsBackInYAML(n + "-1797749244"));
  }
}

TEST(YAMLNameTest, OnlyHostNameLabelsBecomeGuests) {
  for (const std::string& n :
       {std::string("web1"), std::string("web-01"), std::string("1a"), std::string("WEB"),
        std::string("a"), std::string("x-y-z"), std::string(63, 'h')}) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(isHostNameLabel(n));
    EXPECT_NO_THROW(checkNameForCloudInit(n));
  }
  for (const char* n :
       {"web_1", "web 1", "w\303\251b", "web:1", "-rf", "web-", "a.b", "we\tb", "node_7"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(n)));
    EXPECT_FALSE(isHostNameLabel(n));
    EXPECT_EQ(fatalMessage([&] { checkNameForCloudInit(n); }),
              "VM name \"" + std::string(n) +
                  "\" is not a host name\nThe name becomes the guest's host name: use letters, "
                  "digits and hyphens, not starting or ending with a hyphen; the guest would "
                  "otherwise run as localhost.");
  }
}

TEST(YAMLNameTest, HostNameLengthIsBoundedAndLongNamesDoNotRecurse) {
  EXPECT_NO_THROW(checkNameForCloudInit(std::string(63, 'a')));
  EXPECT_NE(fatalMessage([] { checkNameForCloudInit(std::string(64, 'a')); }).find("63 bytes"),
            std::string::npos);
  // Long inputs of every shape the check looks at, well past any stack a recursion could use,
  // judged as their short forms are: length alone changes no verdict.
  for (char c : {'1', 'a', '.', ':', '_', '-'}) {
    SCOPED_TRACE(std::string(1, c));
    EXPECT_EQ(readsBackInYAML(std::string(200000, c)), readsBackInYAML(std::string(20, c)));
    EXPECT_EQ(readsBackInYAML("1" + std::string(200000, c)),
              readsBackInYAML("1" + std::string(20, c)));
  }
  EXPECT_FALSE(readsBackInYAML(std::string(30000, '1')));
}

TEST(YAMLNameTest, AcceptsAndRefusesByTable) {
  for (const std::string& n : kReadsBack) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(readsBackInYAML(n));
    if (isHostNameLabel(n)) {
      EXPECT_NO_THROW(checkNameForCloudInit(n));
    }
  }
  for (const std::string& n : kChanged) {
    SCOPED_TRACE(testing::PrintToString(n));
    EXPECT_FALSE(readsBackInYAML(n));
    std::string message = fatalMessage([&] { checkNameForCloudInit(n); });
    EXPECT_NE(message.find("\"" + n + "\""), std::string::npos) << message;
  }
  for (const std::string& n : kRefusedAnyCase) EXPECT_FALSE(readsBackInYAML(n)) << n;
  EXPECT_FALSE(readsBackInYAML("a\xff"));
}

// Renders meta-data for each name and asks the YAML parser cloud-init uses whether it reads back
// the instance id and host name unchanged; one "1" or "0" per name.
std::string roundTrips(const std::vector<std::string>& names) {
  std::vector<std::string> argv = {
      "/usr/bin/python3", "-c",
      "import sys, yaml\n"
      "for n in sys.argv[1:]:\n"
      "    text = open(n).read()\n"
      "    want = text.splitlines()\n"
      "    try:\n"
      "        d = yaml.safe_load(text)\n"
      "        got = ['instance-id: ' + str(d.get('instance-id')),\n"
      "               'local-hostname: ' + str(d.get('local-hostname'))]\n"
      "        ok = got == want and all(isinstance(v, str) for v in d.values())\n"
      "    except Exception:\n"
      "        ok = False\n"
      "    sys.stdout.write('1' if ok else '0')\n"};
  std::vector<std::string> files;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string path = "/tmp/korvel-yaml-" + std::to_string(getpid()) + "-" + std::to_string(i);
    FILE* f = fopen(path.c_str(), "w");
    std::string text = renderMetaData(names[i] + "-1766200000", names[i]);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    argv.push_back(path);
    files.push_back(path);
  }
  RunResult r = run(argv);
  for (const std::string& f : files) unlink(f.c_str());
  return r.succeeded() ? r.output : "error: " + r.output;
}

TEST(YAMLNameTest, TablesAgreeWithTheParserCloudInitUses) {
  RunResult probe = run({"/usr/bin/python3", "-c", "import yaml"});
  if (!probe.succeeded()) GTEST_SKIP() << "python3-yaml is not installed";
  EXPECT_EQ(roundTrips(kReadsBack), std::string(kReadsBack.size(), '1'));
  const std::vector<std::string>& changed = kChanged;
  std::string got = roundTrips(changed);
  ASSERT_EQ(got.size(), changed.size()) << got;
  for (size_t i = 0; i < changed.size(); ++i) {
    EXPECT_EQ(got[i], '0') << testing::PrintToString(changed[i]) << " reads back unchanged";
  }
  EXPECT_EQ(roundTrips(kInstanceIDChanged), std::string(kInstanceIDChanged.size(), '0'));
}

}  // namespace
}  // namespace korvel
