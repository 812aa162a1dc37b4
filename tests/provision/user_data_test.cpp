#include "provision/user_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "fatal_message_test.h"
#include "temp_dir_test.h"

namespace korvel {
namespace {

TEST(UserDataForm, IsNamedByTheFirstLine) {
  struct Case {
    std::string text;
    std::optional<UserDataForm> form;
  } cases[] = {
      {"#cloud-config\npackages: [nginx]\n", UserDataForm::kCloudConfig},
      {"#cloud-config  \r\nruncmd: []\n", UserDataForm::kCloudConfig},
      {"#cloud-config", UserDataForm::kCloudConfig},
      {"#!/bin/sh\necho hi\n", UserDataForm::kScript},
      {"#!/usr/bin/env python3\n", UserDataForm::kScript},
      {"Content-Type: multipart/mixed; boundary=x\n", UserDataForm::kMultipart},
      {"content-type: multipart/mixed\n", UserDataForm::kMultipart},
      {"MIME-Version: 1.0\nContent-Type: multipart/mixed\n", UserDataForm::kMultipart},
      // Other types of cloud-init's that korvel-se does not take, and no type at all.
      {"#cloud-config-archive\n- type: text/x-shellscript\n", std::nullopt},
      {"#cloud-boothook\n", std::nullopt},
      {"#include\nhttps://example.invalid/x\n", std::nullopt},
      {"## template: jinja\n#cloud-config\n", std::nullopt},
      {" #cloud-config\n", std::nullopt},
      {"\xef\xbb\xbf#cloud-config\n", std::nullopt},
      {"packages: [nginx]\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(userDataForm(c.text), c.form) << c.text;
}

// A text and a part of the problem's words that a check must find in it; empty: none.
struct ProblemCase {
  std::string text;
  std::string problem;
};

template <size_t N>
void expectProblems(const ProblemCase (&cases)[N], std::string (*check)(std::string_view)) {
  for (const ProblemCase& c : cases) {
    std::string problem = check(c.text);
    if (c.problem.empty()) {
      EXPECT_EQ(problem, "") << c.text;
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.text << " -> " << problem;
    }
  }
}

TEST(CloudConfigCheck, TakesMappingsAndNamesWhatCloudInitWouldLose) {
  const ProblemCase cases[] = {
      {"#cloud-config\npackages: [nginx]\n", ""},
      {"#cloud-config\nusers:\n  - default\n  - name: alice\n", ""},
      {"#cloud-config\nusers: []\nruncmd: [[echo, hi]]\n", ""},
      {"#cloud-config\nbase: &b [alice]\nusers: *b\n", ""},
      {"#cloud-config\nnested:\n  users: {a: 1}\n", ""},  // only the top level's users
      {"#cloud-config\nwrite_files:\n  - {path: /x, content: y}\nusers: [bob]\n", ""},
      {"#cloud-config\n", "holds no settings"},
      {"#cloud-config\n# nothing but comments\n", "holds no settings"},
      {"#cloud-config\n---\n", "holds no settings"},
      {"#cloud-config\n- a\n- b\n", "top level is a list"},
      {"#cloud-config\njust text\n", "top level is a single value"},
      {"#cloud-config\na: 1\n---\nb: 2\n", "more than one YAML document"},
      {"#cloud-config\na: [1\n", "not YAML"},
      {"#cloud-config\na: b: c\n", "not YAML"},
      {"#cloud-config\n\tkey: 1\n", "not YAML"},
      {"#cloud-config\na: \xff\n", "not YAML"},
      {"#cloud-config\nusers:\n  alice: {}\n", "users: is a mapping"},
      {"#cloud-config\nusers: alice,bob\n", "users: is a single value"},
      {"#cloud-config\nusers:\n", "users: is a single value"},
      {"#cloud-config\nbase: &b {alice: {}}\nusers: *b\n", "users: is a mapping"},
      {"#cloud-config\nbase: &b {users: {a: 1}}\n<<: *b\n", "merge key"},
  };
  expectProblems(cases, cloudConfigProblem);
}

// A multi-part as cloud-init's own make-mime writes it: base64 parts.
const std::string kMadeMime =
    "Content-Type: multipart/mixed; boundary=\"===============17==\"\n"
    "MIME-Version: 1.0\n"
    "\n"
    "--===============17==\n"
    "Content-Type: text/cloud-config; charset=\"utf-8\"\n"
    "MIME-Version: 1.0\n"
    "Content-Transfer-Encoding: base64\n"
    "Content-Disposition: attachment; filename=\"a.yaml\"\n"
    "\n"
    "I2Nsb3VkLWNvbmZpZwp1c2VyczogW2RlZmF1bHRdCg==\n"  // #cloud-config / users: [default]
    "\n"
    "--===============17==\n"
    "Content-Type: text/x-shellscript; charset=\"utf-8\"\n"
    "\n"
    "#!/bin/sh\necho hi\n"
    "\n"
    "--===============17==--\n";

std::string multipart(const std::string& boundary, const std::string& parts) {
  return "Content-Type: multipart/mixed; boundary=" + boundary + "\nMIME-Version: 1.0\n\n" + parts +
         "--" + boundary + "--\n";
}

TEST(MultipartCheck, ReadsEachCloudConfigPart) {
  const std::string badConfig = "Content-Type: text/cloud-config\n\n#cloud-config\nusers: {a: 1}\n";
  const ProblemCase cases[] = {
      {kMadeMime, ""},
      {multipart("b", "--b\nContent-Type: text/x-shellscript\n\n#!/bin/sh\n"), ""},
      // cloud-init takes an untyped part by its first line.
      {multipart("b", "--b\n\n#cloud-config\nusers: {a: 1}\n"), "part 1 (cloud-config)"},
      {multipart("b", "--b\n" + badConfig), "part 1 (cloud-config): its users: is a mapping"},
      {multipart("b", "--b\nContent-Type: text/x-shellscript\n\n#!/bin/sh\n--b\n" + badConfig),
       "part 2 (cloud-config)"},
      {multipart("b",
                 "--b\nContent-Transfer-Encoding: base64\nContent-Type: text/cloud-config\n"
                 "\nI2Nsb3VkLWNvbmZpZwp1c2VyczogYWxpY2UK\n"),  // users: alice
       "users: is a single value"},
      {multipart("b", "--b\nContent-Transfer-Encoding: base64\n\n@@@\n"), "outside base64"},
      {multipart("b", "--b\nContent-Transfer-Encoding: quoted-printable\n\n#!/bin/sh\n"),
       "quoted-printable"},
      // A multi-part inside a multi-part is read too.
      {multipart("out", "--out\n" + multipart("in", "--in\n" + badConfig)),
       "part 1: part 1 (cloud-config)"},
      {multipart(
           "a", "--a\n" +
                    multipart(
                        "b", "--b\n" +
                                 multipart(
                                     "c", "--c\n" +
                                              multipart(
                                                  "d", "--d\n" +
                                                           multipart("e", "--e\n\n#!/bin/sh\n"))))),
       "nest deeper than 4"},
      {"Content-Type: multipart/mixed; boundary=b\n\n--b\n\n#!/bin/sh\n", "no closing boundary"},
      {"Content-Type: multipart/mixed\n\n--b\n\n#!/bin/sh\n--b--\n", "names no boundary"},
      {"Content-Type: text/cloud-config\n\n#cloud-config\na: 1\n", "not multipart/mixed"},
      {"MIME-Version: 1.0\n\n", "has no Content-Type"},
      {"Content-Type: multipart/mixed; boundary=b\nno colon here\n\n--b--\n", "is no header"},
  };
  expectProblems(cases, multipartProblem);
}

TEST(UserDataCheck, RefusesWhatIsNoUserDataOfOurs) {
  EXPECT_EQ(userDataProblem("#!/bin/sh\n"), "");
  EXPECT_EQ(userDataProblem("it is empty"),
            "its first line is none that korvel-se takes: #cloud-config, #! (a script) or a "
            "MIME header (Content-Type: multipart/mixed; boundary=...)");
  EXPECT_EQ(userDataProblem(""), "it is empty");
  EXPECT_EQ(userDataProblem(std::string("\x1f\x8b\x08\x00", 4)),
            "it is compressed (gzip); give it uncompressed");
  EXPECT_NE(userDataProblem("#!/bin/sh\n" + std::string(kUserDataLimit, '#')).find("1024 KiB"),
            std::string::npos);
  EXPECT_NE(userDataProblem("#cloud-config\n[\n").find("not YAML"), std::string::npos);
}

// The admin's text must reach the seed byte for byte, in the first part, under a boundary that
// it does not hold, and ours must follow with the merge types that keep our promises.
TEST(MergedUserData, PutsTheAdminsPartFirstAndOursAfter) {
  const OurUserData ours{"debian", "ssh-ed25519 AAAA me", "web1", "\nssh_keys:\n  x: y\n"};
  for (const std::string& own : {std::string("#cloud-config\npackages: [nginx]\n"),
                                 std::string("#!/bin/sh\necho no newline at the end"), kMadeMime}) {
    const std::string boundary = chooseBoundary(own);
    EXPECT_EQ(boundary.rfind("korvel-se-", 0), 0u);
    EXPECT_EQ(boundary.size(), 10u + 32u);
    std::string seed = renderMergedUserData(own, ours, boundary);
    EXPECT_EQ(multipartProblem(seed), "") << seed;
    size_t at = seed.find(own);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(seed.substr(at + own.size(), 3 + boundary.size()), "\n--" + boundary);
    size_t user = seed.find("Merge-Type: list(append)+dict(recurse_array)+str()\n");
    size_t name = seed.find("Merge-Type: dict(replace)+list()+str()\n");
    ASSERT_NE(user, std::string::npos);
    ASSERT_NE(name, std::string::npos);
    EXPECT_LT(at, user);
    EXPECT_LT(user, name);
    EXPECT_NE(seed.find("  - name: debian\n", user), std::string::npos);
    EXPECT_NE(seed.find("      - 'ssh-ed25519 AAAA me'\n", user), std::string::npos);
    EXPECT_NE(seed.find("hostname: web1\n\nssh_keys:\n  x: y\n\n--" + boundary + "\n", name),
              std::string::npos);
    size_t script = seed.find("filename=\"korvel-se-key.sh\"\n\n#!/bin/sh\n", name);
    ASSERT_NE(script, std::string::npos);
    EXPECT_NE(seed.find("echo 'ssh-ed25519 AAAA me' > /home/debian/.ssh/authorized_keys\n", script),
              std::string::npos);
    EXPECT_EQ(seed.substr(seed.size() - boundary.size() - 6), "\n--" + boundary + "--\n");
  }
  EXPECT_NE(renderMergedUserData("#!/bin/sh\n", ours, "b").find("Content-Type: text/x-shellscript"),
            std::string::npos);
}

class OwnUserDataReadTest : public TempDirTest {};

TEST_F(OwnUserDataReadTest, TakesARegularFileAndRefusesOtherKindsAtOnce) {
  EXPECT_EQ(readOwnUserData(put("ok.yaml", "#cloud-config\na: 1\n")), "#cloud-config\na: 1\n");
  EXPECT_EQ(fatalMessage([&] { readOwnUserData(dir_); }),
            "user-data " + dir_ + ": a directory; give a file of cloud-init user-data");
  // A FIFO without a writer is refused, not waited on.
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(fatalMessage([&] { readOwnUserData(fifo); }),
            "user-data " + fifo + ": not a regular file; give a file of cloud-init user-data");
  EXPECT_EQ(fatalMessage([&] { readOwnUserData("/dev/zero"); }),
            "user-data /dev/zero: not a regular file; give a file of cloud-init user-data");
  EXPECT_EQ(fatalMessage([&] { readOwnUserData(dir_ + "/absent"); }),
            "user-data " + dir_ + "/absent: No such file or directory");
  EXPECT_EQ(
      fatalMessage([&] { readOwnUserData(put("big", std::string(kUserDataLimit + 1, 'x'))); }),
      "user-data " + dir_ + "/big: it is larger than 1024 KiB, korvel-se's bound on user-data");
  EXPECT_EQ(fatalMessage([&] { readOwnUserData(put("bad", "#cloud-config\n- a\n")); }),
            "user-data " + dir_ + "/bad: its top level is a list, not a mapping of settings");
}

}  // namespace
}  // namespace korvel
