/*
 * Accepts signed data only when gpgv, given a keyring with the pinned key alone, reports a good
 * signature by that key. Both entry points make a staging directory and hand it to one runner,
 * which starts gpgv, judges its status lines and then its exit status, and ends in a fatal error
 * on any refusal. For a clear-signed text the framing is checked first, and the caller gets back
 * what gpgv wrote out, not the text that came in.
 */
#include "store/signature_check.h"

#include <sys/stat.h>

#include <chrono>
#include <vector>

#include "store/tool_failure.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"
#include "sys/run.h"
#include "sys/staging_dir.h"

namespace korvel {

namespace {

// gpgv reads a few hundred MiB at most (an image with a detached signature).
constexpr std::chrono::seconds kGpgvLimit{300};

// The words of a status line as gpgv writes them, one space apart (an empty word where two
// spaces meet: nothing gpgv writes).
std::vector<std::string_view> wordsOf(std::string_view line) {
  // The result holds at least one word, even for an empty line, so the caller may read the first
  // without a check.
  std::vector<std::string_view> words;
  size_t at = 0;
  while (true) {
    size_t end = line.find(' ', at);
    words.push_back(line.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) return words;
    at = end + 1;
  }
}

// What one signature's status lines said.
struct SignatureSeen {
  bool good = false;
  std::string validBy;  // the primary key fingerprint of VALIDSIG
  std::string refusal;  // the first thing that speaks against it
  bool unknownKey = false;
  std::string keyID;
};

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

// Works in two steps: the lines are gathered into one record per signature, then the records are
// judged together. `fingerprint` is compared as given with upper-case text, so it must be in upper
// case itself.
std::string signatureStatusRefusal(std::string_view status, const std::string& fingerprint) {
  constexpr std::string_view kPrefix = "[GNUPG:] ";
  std::vector<SignatureSeen> seen;
  std::string failure;
  size_t at = 0;
  while (at < status.size()) {
    size_t end = status.find('\n', at);
    if (end == std::string_view::npos) end = status.size();
    std::string_view line = status.substr(at, end - at);
    at = end + 1;
    if (line.substr(0, kPrefix.size()) != kPrefix) continue;
    std::vector<std::string_view> w = wordsOf(line.substr(kPrefix.size()));
    std::string_view keyword = w[0];
    if (keyword.empty()) continue;
    // NEWSIG opens a record. When another keyword comes first, a record is opened for it too, so
    // that seen.back() has something to refer to.
    if (keyword == "NEWSIG" || seen.empty()) {
      seen.emplace_back();
      if (keyword == "NEWSIG") continue;
    }
    SignatureSeen& sig = seen.back();
    auto refuse = [&sig](const std::string& why) {
      if (sig.refusal.empty()) sig.refusal = why;
    };
    if (keyword == "GOODSIG") {
      sig.good = true;
    } else if (keyword == "VALIDSIG") {
      // Word 10 is the primary key's fingerprint and word 1 that of the key that signed. They
      // differ when a subkey signed, and the pin names the primary key; the shorter form of the
      // line leaves only word 1.
      if (w.size() >= 11)
        sig.validBy = upper(w[10]);
      else if (w.size() >= 2)
        sig.validBy = upper(w[1]);
    } else if (keyword == "BADSIG") {
      refuse("the signature is bad: the signed bytes are not the ones that were signed");
    } else if (keyword == "EXPKEYSIG" || keyword == "KEYEXPIRED") {
      refuse("it was made by an expired key");
    } else if (keyword == "EXPSIG") {
      refuse("the signature has expired");
    } else if (keyword == "REVKEYSIG" || keyword == "KEYREVOKED") {
      refuse("it was made by a revoked key");
    } else if (keyword == "ERRSIG") {
      // An unknown key yields ERRSIG as well as NO_PUBKEY. The key's ID is taken here for the
      // later message, and the NO_PUBKEY mark makes the first pass below skip the refusal set
      // here.
      if (w.size() >= 2) sig.keyID = upper(w[1]);
      refuse("the signature cannot be checked");
    } else if (keyword == "NO_PUBKEY") {
      sig.unknownKey = true;
    } else if (keyword == "NODATA" || keyword == "BADARMOR" || keyword == "UNEXPECTED") {
      if (failure.empty()) failure = "it holds no readable signature";
    } else if (keyword == "FAILURE" || keyword == "ERROR") {
      if (failure.empty()) failure = "gpgv could not check it";
    }
  }
  bool pinnedGood = false;
  // One refusal outweighs any number of good signatures: a pinned good one beside a bad one is
  // refused, while a pinned good one beside one by an unknown key passes this function.
  for (const SignatureSeen& sig : seen) {
    if (sig.unknownKey) continue;  // judged below, when no good signature stands beside it
    if (!sig.refusal.empty()) return sig.refusal;
    // GOODSIG alone does not say which primary key signed, so VALIDSIG must have named the pinned
    // one for the same signature.
    if (sig.good && !sig.validBy.empty() && sig.validBy == fingerprint) pinnedGood = true;
  }
  if (pinnedGood) return "";
  // Nothing can be accepted from here on; the rest only picks the most telling reason.
  for (const SignatureSeen& sig : seen) {
    if (sig.unknownKey) {
      return "it was made by another key (" + sig.keyID + "), not the pinned " + fingerprint;
    }
    if (sig.good && !sig.validBy.empty() && sig.validBy != fingerprint) {
      return "it was made by another key (" + sig.validBy + "), not the pinned " + fingerprint;
    }
  }
  if (!failure.empty()) return failure;
  return seen.empty() ? "it holds no signature" : "gpgv did not find it good";
}

// The signature covers only what lies between the markers, so anything but white space outside
// them is refused before gpgv sees the text.
std::string clearSignedRefusal(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN PGP SIGNED MESSAGE-----";
  constexpr std::string_view kEnd = "-----END PGP SIGNATURE-----";
  auto blank = [](std::string_view part) {
    return part.find_first_not_of(" \t\r\n") == std::string_view::npos;
  };
  size_t begin = text.find(kBegin);
  if (begin == std::string_view::npos) return "it is not a clear-signed text";
  if (!blank(text.substr(0, begin))) return "it has text before its signed part";
  size_t end = text.find(kEnd, begin);
  if (end == std::string_view::npos) return "its signature is missing";
  if (!blank(text.substr(end + kEnd.size()))) return "it has text after its signature";
  // A second message after the first end marker has already failed the test above; this finds a
  // begin marker nested before it.
  if (text.find(kBegin, begin + kBegin.size()) != std::string_view::npos) {
    return "it holds more than one signed part";
  }
  return "";
}

namespace {

// Runs gpgv over `arguments` with a keyring of `key` alone in a private directory; returns
// the output file's content when `wantOutput`.
std::string runGpgv(const std::string& context, const std::string& what, const PinnedKey& key,
                    const StagingDir& dir, const std::vector<std::string>& arguments,
                    bool wantOutput) {
  // An empty home directory of its own keeps the user's GnuPG settings and keys out of the check.
  const std::string home = dir.path() + "/home";
  if (::mkdir(home.c_str(), 0700) != 0) fatalSys("create", home);
  const std::string keyring = dir.path() + "/pinned.gpg";
  writeFile(keyring, key.keyring, 0600);
  const std::string output = dir.path() + "/signed.txt";
  // Status lines go to standard output, where they are read as result.output. The signed text is
  // therefore sent to a file, so that its content cannot pass for status lines.
  std::vector<std::string> argv = {"gpgv", "--homedir", home,   "--status-fd",
                                   "1",    "--keyring", keyring};
  if (wantOutput) {
    argv.push_back("--output");
    argv.push_back(output);
  }
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  RunResult result = run(argv, kGpgvLimit);
  std::string prefix = context + ": " + what;
  // A gpgv that did not start or finish is reported first, since its output would otherwise read
  // as a missing signature.
  if (!result.started) fatal(withStartFailure(prefix + ": gpgv could not be run", result, "gpgv"));
  if (result.timedOut) {
    fatal(prefix + ": gpgv did not finish within " + std::to_string(kGpgvLimit.count()) +
          " seconds");
  }
  std::string refusal = signatureStatusRefusal(result.output, key.fingerprint);
  // Acceptable status lines are not enough: gpgv must also have exited with success.
  if (refusal.empty() && !result.succeeded()) refusal = "gpgv did not find it good";
  if (!refusal.empty()) fatal(prefix + ": " + refusal + "; nothing was cached");
  if (!wantOutput) return "";
  std::string signedText;
  if (!tryReadFile(output, signedText, 16U << 20)) fatalSys("read", output);
  return signedText;
}

}  // namespace

void checkDetachedSignature(const std::string& context, const std::string& what,
                            const PinnedKey& key, const std::string& signaturePath,
                            const std::string& dataPath) {
  StagingDir dir("korvel-se-gpgv.");
  // The "--" ends the options, so a path that begins with a dash is still taken as a file.
  runGpgv(context, what, key, dir, {"--", signaturePath, dataPath}, false);
}

std::string signedTextOf(const std::string& context, const std::string& what, const PinnedKey& key,
                         const std::string& text) {
  if (std::string why = clearSignedRefusal(text); !why.empty()) {
    fatal(context + ": " + what + ": " + why + "; nothing was cached");
  }
  StagingDir dir("korvel-se-gpgv.");
  const std::string signedFile = dir.path() + "/list.asc";
  writeFile(signedFile, text, 0600);
  return runGpgv(context, what, key, dir, {"--", signedFile}, true);
}

}  // namespace korvel
