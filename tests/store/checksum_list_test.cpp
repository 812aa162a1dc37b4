/*
 * Tests the lookup of one file name in the text of a checksum list, which yields either a digest
 * or a refusal. The accepted rows cover GNU and BSD layouts, signed text and different line ends;
 * the refused rows cover lists that give no digest or two that disagree. The two result fields
 * exclude each other: a found digest leaves the refusal empty, and a refusal leaves the digest
 * empty.
 */
#include "store/checksum_list.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel {
namespace {

const std::string kSha256(64, 'a');
const std::string kOther256(64, 'b');
// The upper-case half matters: the expected digests end in lower-case f, so the lookup must return
// lower case whatever the list uses.
const std::string kSha512 = std::string(64, '0') + std::string(64, 'F');

TEST(ChecksumListTest, FindsTheDigestInEachPublishedLayout) {
  struct Case {
    const char* layout;
    std::string list;
    const char* file;
    const char* algorithm;
    std::string digest;
  };
  // In the signed text, the line inside the signature block names the same file with kOther256. If
  // that block were read, the row would end as a conflict between two digests instead of giving
  // kSha256.
  const Case cases[] = {
      {"GNU binary mode",
       kOther256 + " *other.img\n" + kSha256 + " *noble-server-cloudimg-amd64.img\n",
       "noble-server-cloudimg-amd64.img", "sha256", kSha256},
      {"GNU text mode",
       kSha512 + "  debian-13-generic-amd64-20251117-2299.qcow2\n" + kSha512 +
           "  debian-13-generic-amd64-20251117-2299.raw\n",
       "debian-13-generic-amd64-20251117-2299.qcow2", "sha512",
       std::string(64, '0') + std::string(64, 'f')},
      {"BSD in a PGP signed text",
       "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n"
       "# Fedora-Cloud-Base-Generic-43-1.6.x86_64.qcow2: 123 bytes\n"
       "SHA256 (Fedora-Cloud-Base-Generic-43-1.6.x86_64.qcow2) = " +
           kSha256 +
           "\n"
           "-----BEGIN PGP SIGNATURE-----\n\n" +
           kOther256 +
           "  Fedora-Cloud-Base-Generic-43-1.6.x86_64.qcow2\n"
           "-----END PGP SIGNATURE-----\n",
       "Fedora-Cloud-Base-Generic-43-1.6.x86_64.qcow2", "sha256", kSha256},
      {"one line with CR LF", kSha512 + "  generic_alpine.qcow2\r\n", "generic_alpine.qcow2",
       "sha512", std::string(64, '0') + std::string(64, 'f')},
      {"no final line feed", kSha256 + " *x.img", "x.img", "sha256", kSha256},
      {"listed twice alike", kSha256 + " *x.img\n" + kSha256 + "  x.img\n", "x.img", "sha256",
       kSha256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    ListedDigest found = findListedDigest(c.list, c.file, c.algorithm);
    EXPECT_EQ(found.refusal, "");
    EXPECT_EQ(found.digest, c.digest);
  }
}

TEST(ChecksumListTest, RefusesAListThatGivesNoOneDigest) {
  struct Case {
    const char* what;
    std::string list;
    const char* file;
    const char* algorithm;
    const char* refusal;
  };
  // The digest must have the length of the algorithm asked for: 64 hexadecimal digits fit sha256,
  // so a search for sha512, which needs 128, finds nothing. Names are compared whole, so neither
  // x.img.old nor dir/x.img counts as x.img. The last row has three blanks before the name where
  // the text layout has two.
  const Case cases[] = {
      {"absent", kSha256 + " *other.img\n", "x.img", "sha256", "it does not list x.img"},
      {"empty", "", "x.img", "sha256", "it does not list x.img"},
      {"twice, different", kSha256 + " *x.img\n" + kOther256 + " *x.img\n", "x.img", "sha256",
       "it lists x.img twice with different digests"},
      {"twice across forms", "SHA256 (x.img) = " + kSha256 + "\n" + kOther256 + "  x.img\n",
       "x.img", "sha256", "it lists x.img twice with different digests"},
      {"a name that only begins alike", kSha256 + " *x.img.old\n", "x.img", "sha256",
       "it does not list x.img"},
      {"a path, not the name", kSha256 + " *dir/x.img\n", "x.img", "sha256",
       "it does not list x.img"},
      {"another algorithm's length", kSha256 + "  x.img\n", "x.img", "sha512",
       "it does not list x.img"},
      {"another algorithm's name", "SHA512 (x.img) = " + kSha256 + "\n", "x.img", "sha256",
       "it does not list x.img"},
      {"only inside the signature",
       "-----BEGIN PGP SIGNATURE-----\n" + kSha256 + " *x.img\n-----END PGP SIGNATURE-----\n",
       "x.img", "sha256", "it does not list x.img"},
      {"not hexadecimal", std::string(64, 'g') + " *x.img\n", "x.img", "sha256",
       "it does not list x.img"},
      {"one blank between", kSha256 + "   x.img\n", "x.img", "sha256", "it does not list x.img"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListedDigest found = findListedDigest(c.list, c.file, c.algorithm);
    EXPECT_EQ(found.refusal, c.refusal);
    // Also after a conflict the first digest must not be handed back.
    EXPECT_EQ(found.digest, "");
  }
}

}  // namespace
}  // namespace korvel
