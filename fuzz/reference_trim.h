#pragma once

// An independent reading of the trimming rules for the fuzz targets: well-formed UTF-8 by the
// byte ranges of the Unicode standard's table of well-formed sequences, and the White_Space
// list written out, sharing no code with the program's own trimming helper.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace reference {

// Length of the well-formed sequence at s[i], or 0 when the bytes there are ill-formed.
inline size_t wellFormed(std::string_view s, size_t i, uint32_t& cp) {
  auto b = [&](size_t k) { return k < s.size() ? static_cast<uint8_t>(s[k]) : 0x100u; };
  auto in = [](unsigned v, unsigned lo, unsigned hi) { return v >= lo && v <= hi; };
  unsigned b0 = b(i), b1 = b(i + 1), b2 = b(i + 2), b3 = b(i + 3);
  if (b0 <= 0x7F) return cp = b0, 1;
  if (in(b0, 0xC2, 0xDF) && in(b1, 0x80, 0xBF)) return cp = (b0 & 0x1F) << 6 | (b1 & 0x3F), 2;
  bool three = (b0 == 0xE0 && in(b1, 0xA0, 0xBF)) || (in(b0, 0xE1, 0xEC) && in(b1, 0x80, 0xBF)) ||
               (b0 == 0xED && in(b1, 0x80, 0x9F)) || (in(b0, 0xEE, 0xEF) && in(b1, 0x80, 0xBF));
  if (three && in(b2, 0x80, 0xBF)) {
    return cp = (b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F), 3;
  }
  bool four = (b0 == 0xF0 && in(b1, 0x90, 0xBF)) || (in(b0, 0xF1, 0xF3) && in(b1, 0x80, 0xBF)) ||
              (b0 == 0xF4 && in(b1, 0x80, 0x8F));
  if (four && in(b2, 0x80, 0xBF) && in(b3, 0x80, 0xBF)) {
    return cp = (b0 & 0x07) << 18 | (b1 & 0x3F) << 12 | (b2 & 0x3F) << 6 | (b3 & 0x3F), 4;
  }
  return 0;
}

inline bool space(uint32_t c) {
  static const uint32_t list[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                  0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                  0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                  0x2029, 0x202F, 0x205F, 0x3000};
  for (uint32_t x : list) {
    if (x == c) return true;
  }
  return false;
}

/// One unit of text: a well-formed character or a single ill-formed byte.
struct Unit {
  size_t at, len;
  bool ws;
};

inline std::vector<Unit> units(std::string_view s) {
  std::vector<Unit> out;
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    size_t n = wellFormed(s, i, cp);
    out.push_back({i, n == 0 ? 1 : n, n != 0 && space(cp)});
    i += n == 0 ? 1 : n;
  }
  return out;
}

/// `s` without white space at either end.
inline std::string trim(std::string_view s) {
  std::vector<Unit> u = units(s);
  size_t first = 0;
  while (first < u.size() && u[first].ws) ++first;
  size_t last = u.size();
  while (last > first && u[last - 1].ws) --last;
  if (first == last) return "";
  return std::string(s.substr(u[first].at, u[last - 1].at + u[last - 1].len - u[first].at));
}

}  // namespace reference
