/*
 * Loads the public key and the fingerprint that a distribution's signatures are held against.
 * loadPinnedKey reads both files, has dearmorPublicKey unwrap the key, and ends in an error when
 * either part is missing or malformed, so its caller gets both parts or none.
 */
#include "store/pinned_keys.h"

#include <cerrno>
#include <cstring>

#include "store/state_files.h"
#include "sys/base64.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"

#ifndef KORVEL_KEY_DIR
#error "KORVEL_KEY_DIR must name the installed directory of the pinned keys"
#endif

namespace korvel {

namespace {

constexpr size_t kKeyFileLimit = size_t{256} * 1024;

}  // namespace

std::string pinnedKeyDir() { return KORVEL_KEY_DIR; }

bool isFingerprint(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Works line by line on the first block found. Of the lines "Version: 1", an empty one, "mQIN" and
// "=abcd", only "mQIN" is left for decodeBase64.
std::string dearmorPublicKey(std::string_view armoured) {
  constexpr std::string_view kBegin = "-----BEGIN PGP PUBLIC KEY BLOCK-----";
  constexpr std::string_view kEnd = "-----END PGP PUBLIC KEY BLOCK-----";
  size_t begin = armoured.find(kBegin);
  if (begin == std::string_view::npos) return "";
  size_t end = armoured.find(kEnd, begin);
  if (end == std::string_view::npos) return "";
  std::string_view body = armoured.substr(begin + kBegin.size(), end - begin - kBegin.size());
  // Armour headers ("Version: ...") run up to the first empty line.
  bool inHeaders = true;
  std::string data;
  // Skips the rest of the BEGIN line, which would otherwise look like the empty line that ends the
  // headers.
  size_t at = body.find('\n');
  if (at == std::string_view::npos) return "";
  ++at;
  while (at < body.size()) {
    size_t next = body.find('\n', at);
    if (next == std::string_view::npos) next = body.size();
    std::string_view line = body.substr(at, next - at);
    at = next + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (inHeaders) {
      if (line.empty()) {
        inHeaders = false;
        continue;
      }
      // A colon is no base64 character, so a line with one cannot be key data.
      if (line.find(':') != std::string_view::npos) continue;
      inHeaders = false;  // a block without headers
    }
    if (line.empty()) continue;
    if (line[0] == '=') break;  // the checksum line closes the data
    data.append(line).push_back('\n');
  }
  // Bad base64 becomes "", which loadPinnedKey refuses just as it does missing armour.
  return decodeBase64(data).value_or("");
}

PinnedKey loadPinnedKey(const std::string& context, const std::string& osName) {
  // osName goes into the path unchanged, so it has to be a catalogue key.
  const std::string base = pinnedKeyDir() + "/" + osName;
  PinnedKey key;
  std::string armoured;
  if (!tryReadFile(base + ".asc", armoured, kKeyFileLimit)) {
    // Saved at once, as building the message may change errno.
    int err = errno;
    fatal(context + ": the key that signs " + osName + "'s images cannot be read: " + base +
          ".asc: " + std::strerror(err));
  }
  key.keyring = dearmorPublicKey(armoured);
  if (key.keyring.empty()) {
    fatal(context + ": " + base + ".asc is no ASCII-armoured OpenPGP public key");
  }
  key.fingerprint = readFileTrim(base + ".fingerprint");
  if (!isFingerprint(key.fingerprint)) {
    fatal(context + ": " + base +
          ".fingerprint does not hold the signing key's fingerprint (40 upper-case "
          "hexadecimal digits)");
  }
  return key;
}

}  // namespace korvel
