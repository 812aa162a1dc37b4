/*
 * Checks that a signature counts only when the one pinned key made it, first on hand-written text
 * and then with real tools. The first tests give status lines, clear-signed texts and armored keys
 * to the functions that judge them; an empty refusal means accepted. The fixture then makes keys
 * with gpg, each in its own home under the test's directory, and pinned() turns a home into the
 * keyring and fingerprint to check against. There a refusal comes back inside a fatal message,
 * which is compared whole.
 */
#include "store/signature_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fatal_message_test.h"
#include "store/pinned_keys.h"
#include "sys/file_io.h"
#include "sys/run.h"
#include "temp_dir_test.h"

namespace korvel {
namespace {

const std::string kPinned = "27B16FA4AAD97479472863876B25289987FE13EB";
const std::string kOther = "0123456789ABCDEF0123456789ABCDEF01234567";

// The fingerprint of the key that signed comes first and that of its primary key last. They differ
// when a subkey signed, and it is the last one that has to match the pin.
std::string validSig(const std::string& signer, const std::string& primary) {
  return "[GNUPG:] VALIDSIG " + signer + " 2026-12-21 1797831897 0 4 0 22 8 00 " + primary + "\n";
}

// One complete accepted signature, which the tables below extend with further lines. GOODSIG names
// the key by the last 16 digits of kPinned; VALIDSIG carries the full fingerprint.
const std::string kGood = "[GNUPG:] NEWSIG\n[GNUPG:] KEY_CONSIDERED " + kPinned +
                          " 0\n[GNUPG:] GOODSIG 6B25289987FE13EB Test <t@test>\n" +
                          validSig(kPinned, kPinned);

TEST(SignatureStatusTest, AcceptsAGoodSignatureByThePinnedPrimaryKey) {
  const std::vector<std::string> accepted = {
      kGood,
      // gpgv's own messages between the status lines are passed over
      "gpgv: Signature made today\n" + kGood + "gpgv: Good signature from \"Test\"\n",
      // made by a subkey whose primary key is the pinned one
      "[GNUPG:] NEWSIG\n[GNUPG:] GOODSIG 1111 T\n" + validSig(kOther, kPinned),
      // a second signature by a key the keyring does not hold does not spoil the pinned one
      kGood + "[GNUPG:] NEWSIG\n[GNUPG:] ERRSIG 1234 1 8 00 1 9 -\n[GNUPG:] NO_PUBKEY 1234\n",
  };
  for (const std::string& status : accepted) {
    SCOPED_TRACE(status);
    EXPECT_EQ(signatureStatusRefusal(status, kPinned), "");
  }
}

TEST(SignatureStatusTest, RefusesEverythingElseAndSaysWhy) {
  struct Case {
    std::string status;
    std::string refusal;
  };
  // The expired and revoked rows keep a VALIDSIG line with the pinned key, so only the line in
  // GOODSIG's place can cause the refusal. For a foreign key, the name in the message depends on
  // what gpgv could tell: a 16-digit key ID when the key is not in the keyring, the full
  // fingerprint when VALIDSIG gives it.
  const Case cases[] = {
      {"", "it holds no signature"},
      {"gpgv: no signature found\n[GNUPG:] NODATA 1\n", "it holds no readable signature"},
      {"[GNUPG:] NEWSIG\n[GNUPG:] BADSIG 6B25289987FE13EB Test\n",
       "the signature is bad: the signed bytes are not the ones that were signed"},
      {"[GNUPG:] NEWSIG\n[GNUPG:] EXPKEYSIG 6B25 Test\n" + validSig(kPinned, kPinned),
       "it was made by an expired key"},
      {"[GNUPG:] NEWSIG\n[GNUPG:] EXPSIG 6B25 Test\n" + validSig(kPinned, kPinned),
       "the signature has expired"},
      {"[GNUPG:] NEWSIG\n[GNUPG:] REVKEYSIG 6B25 Test\n" + validSig(kPinned, kPinned),
       "it was made by a revoked key"},
      {"[GNUPG:] NEWSIG\n[GNUPG:] ERRSIG 89ABCDEF01234567 22 8 00 1 9 -\n"
       "[GNUPG:] NO_PUBKEY 89ABCDEF01234567\n",
       "it was made by another key (89ABCDEF01234567), not the pinned " + kPinned},
      {"[GNUPG:] NEWSIG\n[GNUPG:] GOODSIG 4567 Other\n" + validSig(kOther, kOther),
       "it was made by another key (" + kOther + "), not the pinned " + kPinned},
      // GOODSIG without VALIDSIG, and VALIDSIG without GOODSIG
      {"[GNUPG:] NEWSIG\n[GNUPG:] GOODSIG 6B25 Test\n", "gpgv did not find it good"},
      {"[GNUPG:] NEWSIG\n" + validSig(kPinned, kPinned), "gpgv did not find it good"},
      // a good signature does not carry a bad one beside it
      {kGood + "[GNUPG:] NEWSIG\n[GNUPG:] BADSIG 6B25 Test\n",
       "the signature is bad: the signed bytes are not the ones that were signed"},
      // a status line only counts at the start of a line
      {"gpgv: x [GNUPG:] GOODSIG 6B25 T\ngpgv: " + validSig(kPinned, kPinned),
       "it holds no signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(signatureStatusRefusal(c.status, kPinned), c.refusal);
  }
}

TEST(ClearSignedTest, OnlyOneSignedMessageWithNothingAround) {
  const std::string message =
      "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\nSHA256 (x) = ab\n"
      "-----BEGIN PGP SIGNATURE-----\n\nwsFz\n-----END PGP SIGNATURE-----\n";
  struct Case {
    std::string text;
    std::string refusal;
  };
  // Text outside the markers is not covered by the signature, so a checksum line before or after
  // it refuses the whole input, while blank lines there are harmless. A second complete message
  // counts as text after the first signature.
  const Case cases[] = {
      {message, ""},
      {"\n  \n" + message + "\n\n", ""},
      {"SHA256 (x) = cd\n" + message, "it has text before its signed part"},
      {message + "SHA256 (x) = cd\n", "it has text after its signature"},
      {"SHA256 (x) = cd\n", "it is not a clear-signed text"},
      {"-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\nx\n", "its signature is missing"},
      {message + message, "it has text after its signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(clearSignedRefusal(c.text), c.refusal);
  }
}

// "mQAB" decodes to 99 00 01 and "Ag==" to 02; the header lines and the "=abcd" checksum line add
// no bytes. The expected strings are given a length because the zero byte would otherwise end them
// after the first byte.
TEST(PinnedKeysTest, DearmorsAKeyBlockAndRefusesWhatIsNone) {
  // "mQ==" is the two bytes 0x99 0x00 of an old-format public key packet header.
  EXPECT_EQ(dearmorPublicKey("-----BEGIN PGP PUBLIC KEY BLOCK-----\nVersion: x\nComment: y\n\n"
                             "mQAB\nAg==\n=abcd\n-----END PGP PUBLIC KEY BLOCK-----\n"),
            std::string("\x99\x00\x01\x02", 4));
  EXPECT_EQ(dearmorPublicKey("-----BEGIN PGP PUBLIC KEY BLOCK-----\r\n\r\nmQAB\r\n"
                             "-----END PGP PUBLIC KEY BLOCK-----\r\n"),
            std::string("\x99\x00\x01", 3));
  // In order: nothing at all, base64 without its armor, a character outside the base64 alphabet,
  // and a block without its END line. A partial key is not returned for any of them.
  for (const char* none : {"", "mQAB",
                           "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQ*B\n"
                           "-----END PGP PUBLIC KEY BLOCK-----\n",
                           "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQAB\n"}) {
    SCOPED_TRACE(none);
    EXPECT_EQ(dearmorPublicKey(none), "");
  }
  EXPECT_TRUE(isFingerprint(kPinned));
  // A fingerprint has to be in upper case, and at 40 digits kPinned is already full length, so one
  // more digit is refused too.
  EXPECT_FALSE(isFingerprint("27b16fa4aad97479472863876b25289987fe13eb"));
  EXPECT_FALSE(isFingerprint(kPinned + "0"));
}

// The check through the real gpgv, with keys and signatures made by gpg for each test.
class SignatureCheckTest : public TempDirTest {
 protected:
  // Makes a signing key named `name` (created at `when`, valid for `validity`) in its own
  // home and returns that home.
  std::string makeKey(const std::string& name, const std::string& when = "",
                      const std::string& validity = "never") {
    std::string home = dir_ + "/" + name;
    std::vector<std::string> argv = {"gpg", "--homedir", home, "--batch", "--passphrase", ""};
    // With a faked clock gpg dates the key in the past, so that a short validity has run out by
    // the time of the check.
    if (!when.empty()) argv.insert(argv.end(), {"--faked-system-time", when});
    argv.insert(argv.end(),
                {"--quick-gen-key", name + " <" + name + "@test>", "ed25519", "sign", validity});
    // gpg does not create a home named with --homedir, so it has to exist before the run; 0700
    // avoids gpg's warning about unsafe permissions.
    makeDirs(home, 0700);
    RunResult made = run(argv);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(made.succeeded()) << made.output;
    return home;
  }
  PinnedKey pinned(const std::string& home) {
    PinnedKey key;
    key.keyring = dearmorPublicKey(gpg(home, {"--armor", "--export"}));
    std::string colons = gpg(home, {"--with-colons", "--list-keys"});
    size_t fpr = colons.find("\nfpr:::::::::");
    // The text searched for is 13 characters long: a line end, "fpr" and nine colons. The 40
    // digits after it are the fingerprint. The first such record belongs to the primary key, which
    // is the one to pin.
    key.fingerprint = colons.substr(fpr + 13, 40);
    return key;
  }
  // Callers use the returned output as data: pinned() parses it and the clear-sign test takes it
  // as the signed text.
  std::string gpg(const std::string& home, std::vector<std::string> args,
                  const std::string& when = "") {
    std::vector<std::string> argv = {"gpg", "--homedir", home, "--batch", "--quiet"};
    if (!when.empty()) argv.insert(argv.end(), {"--faked-system-time", when});
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run(argv);
    EXPECT_TRUE(r.succeeded()) << r.output;
    return r.output;
  }
};

TEST_F(SignatureCheckTest, DetachedSignaturesArePinnedToOneKey) {
  std::string signer = makeKey("signer");
  std::string stranger = makeKey("stranger");
  PinnedKey key = pinned(signer);
  std::string data = put("SHA256SUMS", std::string(64, 'a') + " *image.img\n");
  std::string good = dir_ + "/good.gpg";
  gpg(signer, {"--armor", "--detach-sign", "-o", good, data});
  std::string strange = dir_ + "/stranger.gpg";
  gpg(stranger, {"--detach-sign", "-o", strange, data});

  EXPECT_EQ(
      fatalMessage([&] { checkDetachedSignature("download x", "its list", key, good, data); }),
      "<no failure>");
  // The keyring holds only the signer's key, so the message can name the stranger just by key ID:
  // the last 16 of its 40 fingerprint digits, hence substr(24).
  EXPECT_EQ(
      fatalMessage([&] { checkDetachedSignature("download x", "its list", key, strange, data); }),
      "download x: its list: it was made by another key (" +
          pinned(stranger).fingerprint.substr(24) + "), not the pinned " + key.fingerprint +
          "; nothing was cached");
  // The signature is from the pinned key but over other bytes, so the refusal must speak of a bad
  // signature and not of another key.
  std::string changed = put("changed", std::string(64, 'b') + " *image.img\n");
  EXPECT_EQ(
      fatalMessage([&] { checkDetachedSignature("download x", "its list", key, good, changed); }),
      "download x: its list: the signature is bad: the signed bytes are not the ones that were "
      "signed; nothing was cached");
  std::string garbage = put("garbage.gpg", "not a signature\n");
  EXPECT_EQ(
      fatalMessage([&] { checkDetachedSignature("download x", "its list", key, garbage, data); }),
      "download x: its list: it holds no readable signature; nothing was cached");
}

TEST_F(SignatureCheckTest, AnExpiredKeyIsRefusedThoughGpgvExitsZero) {
  // Made and used in 2020, valid for a day: its signature was good when made.
  std::string old = makeKey("old", "20200101T000000", "1d");
  std::string data = put("list", "x\n");
  std::string sig = dir_ + "/list.gpg";
  // Signing happens twelve hours after the key was made, within its one day; at today's time gpg
  // would not sign with it.
  gpg(old, {"--detach-sign", "-o", sig, data}, "20200101T120000");
  EXPECT_EQ(fatalMessage([&] { checkDetachedSignature("c", "w", pinned(old), sig, data); }),
            "c: w: it was made by an expired key; nothing was cached");
}

TEST_F(SignatureCheckTest, OnlyTheSignedTextOfAClearSignedListIsRead) {
  std::string signer = makeKey("signer");
  PinnedKey key = pinned(signer);
  std::string list = put("CHECKSUM", "# image: 4 bytes\nSHA256 (image) = " + std::string(64, 'a') +
                                         "\n- a dashed line\n");
  // Clear-signing writes a line that begins with a dash as "- - a dashed line". The text expected
  // below has a single dash again, so signedTextOf must undo this escaping.
  std::string clear = gpg(signer, {"--clearsign", "-o", "-", list});
  EXPECT_EQ(signedTextOf("c", "w", key, clear),
            "# image: 4 bytes\nSHA256 (image) = " + std::string(64, 'a') + "\n- a dashed line\n");
  EXPECT_EQ(fatalMessage([&] {
              // The signature over the first part still holds here; the added line alone must
              // cause the refusal.
              signedTextOf("c", "w", key, clear + "SHA256 (image) = " + std::string(64, 'b'));
            }),
            "c: w: it has text after its signature; nothing was cached");
  std::string tampered = clear;
  // One 64-digit checksum replaces another, so the layout stays intact and only the signature can
  // reveal the change.
  tampered.replace(tampered.find(std::string(64, 'a')), 64, std::string(64, 'b'));
  EXPECT_EQ(fatalMessage([&] { signedTextOf("c", "w", key, tampered); }),
            "c: w: the signature is bad: the signed bytes are not the ones that were signed; "
            "nothing was cached");
}

}  // namespace
}  // namespace korvel
