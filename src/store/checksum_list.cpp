/*
 * Looks up one file's digest in a checksum list by walking it line by line. findListedDigest
 * strips line ends and PGP armour, hands each remaining line to digestOnLine and keeps the digest
 * that results. A line that fits neither form is skipped without complaint, so a damaged entry
 * ends up as a file that is not listed. Names are compared byte for byte, digests after
 * lower-casing.
 */
#include "store/checksum_list.h"

#include <cctype>

namespace korvel {

namespace {

bool isHexDigest(std::string_view text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The digest a line gives for `fileName`, or "" when it gives none.
std::string digestOnLine(std::string_view line, std::string_view fileName,
                         const std::string& algorithm, size_t hexLength) {
  // BSD: "SHA256 (NAME) = HEX"
  size_t open = line.find(" (");
  // The text before the first " (" picks the form: "SHA256 (a.img) = ..." yields "sha256". Once it
  // matches, a wrong name or digest gives "" and the GNU form is not tried.
  if (open != std::string_view::npos && lowered(line.substr(0, open)) == algorithm) {
    std::string_view rest = line.substr(open + 2);
    std::string_view tail = ") = ";
    if (rest.size() > fileName.size() && rest.substr(0, fileName.size()) == fileName &&
        rest.substr(fileName.size(), tail.size()) == tail) {
      std::string_view hex = rest.substr(fileName.size() + tail.size());
      if (isHexDigest(hex, hexLength)) return lowered(hex);
    }
    return "";
  }
  // GNU: "HEX  NAME" or "HEX *NAME"
  if (line.size() == hexLength + 2 + fileName.size() &&
      isHexDigest(line.substr(0, hexLength), hexLength) && line[hexLength] == ' ' &&
      (line[hexLength + 1] == ' ' || line[hexLength + 1] == '*') &&
      line.substr(hexLength + 2) == fileName) {
    return lowered(line.substr(0, hexLength));
  }
  return "";
}

}  // namespace

ListedDigest findListedDigest(std::string_view list, std::string_view fileName,
                              const std::string& algorithm) {
  // Lengths in hexadecimal digits, 256 / 4 = 64 and 512 / 4 = 128; 0 marks an algorithm not
  // handled here.
  size_t hexLength = algorithm == "sha256" ? 64 : algorithm == "sha512" ? 128 : 0;
  ListedDigest found;
  if (hexLength == 0 || fileName.empty()) {
    found.refusal = "no digest " + algorithm + " is known";
    return found;
  }
  bool inSignature = false;
  bool inArmourHeader = false;
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find('\n', at);
    if (end == std::string_view::npos) end = list.size();
    std::string_view line = list.substr(at, end - at);
    // When the last line has no line feed, `end` is the list's size, so `at` passes it and the
    // loop ends.
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == "-----BEGIN PGP SIGNED MESSAGE-----") {
      inArmourHeader = true;  // "Hash: ..." lines up to the first blank one
      continue;
    }
    if (inArmourHeader) {
      inArmourHeader = !line.empty();
      continue;
    }
    if (line == "-----BEGIN PGP SIGNATURE-----") inSignature = true;
    if (inSignature) {
      inSignature = line != "-----END PGP SIGNATURE-----";
      continue;
    }
    if (line.substr(0, 2) == "- ") line.remove_prefix(2);  // a dash-escaped signed line
    std::string digest = digestOnLine(line, fileName, algorithm, hexLength);
    if (digest.empty()) continue;
    // The same digest twice is accepted. A conflict returns at once with no digest, so the order
    // of the entries never decides which one wins.
    if (!found.digest.empty() && found.digest != digest) {
      return {"", "it lists " + std::string(fileName) + " twice with different digests"};
    }
    found.digest = digest;
  }
  if (found.digest.empty()) found.refusal = "it does not list " + std::string(fileName);
  return found;
}

}  // namespace korvel
