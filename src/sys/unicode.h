#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel {

/// One step of UTF-8 decoding: the code point and its length in bytes.
struct Decoded {
  enum class Kind { kValid, kInvalid, kTruncated };
  Kind kind;
  char32_t codePoint;  ///< meaningful only when valid
  size_t length;       ///< bytes taken: the sequence when valid, 1 otherwise
};

/// Decodes the code point at the start of `s` (not empty). kTruncated means `s` ends inside a
/// sequence that could still become valid; overlong forms, surrogates and values above
/// U+10FFFF are invalid.
Decoded decodeUTF8(std::string_view s);

/// Whether `c` has the Unicode White_Space property.
bool isWhiteSpace(char32_t c);

/// Whether `c` is a control character: C0 (tab and line breaks included), DEL or C1.
bool isControl(char32_t c);

/// `s` without leading and trailing Unicode white space; a byte that is not valid UTF-8 ends
/// the trimming like any other character that is not white space.
std::string_view trimWhiteSpace(std::string_view s);

/// The number of code points in `s`, counting each byte that is not valid UTF-8 as one.
size_t codePointCount(std::string_view s);

/// `text` with every control character (C0, DEL, C1) and every byte that is not UTF-8 shown
/// as "?", as ls does on a terminal.
std::string showableOnTerminal(std::string_view text);

}  // namespace korvel
