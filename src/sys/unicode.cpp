/*
 * Decodes UTF-8 one step at a time, and builds trimming, counting and terminal output on that
 * step. The loops cut `length` bytes off the front of a view until it is empty. This ends because
 * a failed decode still reports a length of 1, so decoding resumes at the next byte.
 */
#include "sys/unicode.h"

namespace korvel {

namespace {

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The code point ending exactly at the end of `s`, if the bytes there form a valid sequence.
bool lastCodePoint(std::string_view s, char32_t& c, size_t& length) {
  // Walks back over at most three continuation bytes to a lead byte, then decodes forward from
  // there.
  for (size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    auto b = static_cast<unsigned char>(s[s.size() - len]);
    if (isContinuation(b)) continue;
    Decoded d = decodeUTF8(s.substr(s.size() - len));
    // The sequence must reach the end exactly: for C3 A9 A9 the lead is found at len 3 but decodes
    // to 2 bytes, so the last byte is stray.
    if (d.kind != Decoded::Kind::kValid || d.length != len) return false;
    c = d.codePoint;
    length = len;
    return true;
  }
  return false;
}

}  // namespace

Decoded decodeUTF8(std::string_view s) {
  const Decoded invalid{Decoded::Kind::kInvalid, 0, 1};
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {Decoded::Kind::kValid, b0, 1};
  size_t len;
  char32_t c;
  char32_t min;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return invalid;
  }
  for (size_t i = 1; i < len; ++i) {
    if (i >= s.size()) return {Decoded::Kind::kTruncated, 0, 1};
    auto b = static_cast<unsigned char>(s[i]);
    if (!isContinuation(b)) return invalid;
    c = (c << 6) | (b & 0x3F);
    // Reject overlong, surrogate and out-of-range forms as soon as the second byte shows them.
    if (i == 1) {
      // After two bytes `c` lacks the low 6 * (len - 2) bits, so the bounds are shifted alike. E0
      // 80 gives 0, below 0x800 >> 6 = 0x20; ED A0 gives 0x360, a surrogate; F4 90 gives 0x110,
      // past U+10FFFF.
      char32_t partialMin = min >> (6 * (len - 2));
      char32_t partialMax = (len == 3 && b0 == 0xED) ? 0x35F : (len == 4 && b0 == 0xF4) ? 0x10F : c;
      if (c < partialMin || c > partialMax) return invalid;
    }
  }
  return {Decoded::Kind::kValid, c, len};
}

bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool isControl(char32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

std::string_view trimWhiteSpace(std::string_view s) {
  while (!s.empty()) {
    Decoded d = decodeUTF8(s);
    if (d.kind != Decoded::Kind::kValid || !isWhiteSpace(d.codePoint)) break;
    s.remove_prefix(d.length);
  }
  char32_t c;
  size_t length;
  while (!s.empty() && lastCodePoint(s, c, length) && isWhiteSpace(c)) s.remove_suffix(length);
  return s;
}

size_t codePointCount(std::string_view s) {
  size_t count = 0;
  while (!s.empty()) {
    Decoded d = decodeUTF8(s);
    s.remove_prefix(d.length);
    ++count;
  }
  return count;
}

std::string showableOnTerminal(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    Decoded d = decodeUTF8(text);
    char32_t c = d.codePoint;
    bool control = d.kind != Decoded::Kind::kValid || isControl(c);
    if (control) {
      out += '?';
    } else {
      out.append(text.substr(0, d.length));
    }
    text.remove_prefix(d.length);
  }
  return out;
}

}  // namespace korvel
