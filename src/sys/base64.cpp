/*
 * Decodes base64 by shifting six bits per character into a small buffer and taking a byte out as
 * soon as eight are there. Bits left over at the end are dropped.
 */
#include "sys/base64.h"

namespace korvel {

namespace {

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
    int v = base64Value(c);
    if (v < 0) return std::nullopt;
    // At most 12 bits are still wanted here, so the mask loses none. "TW" is 19 and 22: the buffer
    // holds 1238, and 1238 >> 4 is 77, "M".
    buffer = ((buffer << 6) | static_cast<unsigned>(v)) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

}  // namespace korvel
