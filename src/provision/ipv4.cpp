/*
 * Parses IPv4 and IPv6 text by hand into octets and reduces both to one IPv4 address, accepting
 * IPv6 only in its IPv4-mapped form. parseIPv4 and parseIPv6 work on the exact text, while the
 * functions built on them trim white space first. ipv4Value and dottedIPv4 report or pass through
 * text that is no address, whereas validateStaticIPv4 throws and also holds the address to the
 * LAN's range.
 */
#include "provision/ipv4.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "sys/fatal_error.h"
#include "sys/unicode.h"

namespace korvel {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Empty parts are kept, so "1..2" gives "1", "" and "2", and empty text gives one empty part; the
// parsers rely on this to refuse stray separators.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// Appends the 16-bit groups of one side of "::" to `groups`; only the last element of the
// address (`mayEndInIPv4`) may be a dotted IPv4 address.
bool parseGroups(std::string_view side, bool mayEndInIPv4, std::vector<uint16_t>& groups) {
  // Nothing stands before the gap in "::1" or after it in "fe80::". Wholly empty text also passes
  // here, but parseIPv6 then refuses it for not having eight groups.
  if (side.empty()) return true;
  std::vector<std::string_view> elems = split(side, ':');
  for (size_t i = 0; i < elems.size(); ++i) {
    std::string_view e = elems[i];
    if (i + 1 == elems.size() && mayEndInIPv4 && e.find('.') != std::string_view::npos) {
      auto v4 = parseIPv4(e);
      if (!v4) return false;
      groups.push_back(static_cast<uint16_t>((*v4)[0] << 8 | (*v4)[1]));
      groups.push_back(static_cast<uint16_t>((*v4)[2] << 8 | (*v4)[3]));
      continue;
    }
    if (e.empty() || e.size() > 4) return false;
    unsigned value = 0;
    for (char c : e) {
      int h = hexValue(c);
      if (h < 0) return false;
      value = value << 4 | static_cast<unsigned>(h);
    }
    groups.push_back(static_cast<uint16_t>(value));
  }
  return true;
}

}  // namespace

std::optional<std::array<uint8_t, 4>> parseIPv4(std::string_view text) {
  std::vector<std::string_view> fields = split(text, '.');
  if (fields.size() != 4) return std::nullopt;
  std::array<uint8_t, 4> out{};
  for (size_t i = 0; i < 4; ++i) {
    std::string_view f = fields[i];
    // A leading zero is refused because some parsers read such a field as octal. The limit of
    // three digits keeps `value` at 999 or less, so it cannot overflow.
    if (f.empty() || f.size() > 3 || (f.size() > 1 && f[0] == '0')) return std::nullopt;
    int value = 0;
    for (char c : f) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return std::nullopt;
    out[i] = static_cast<uint8_t>(value);
  }
  return out;
}

std::optional<std::array<uint8_t, 16>> parseIPv6(std::string_view text) {
  if (text.find('%') != std::string_view::npos) return std::nullopt;
  size_t gap = text.find("::");
  std::vector<uint16_t> head;
  std::vector<uint16_t> tail;
  if (gap == std::string_view::npos) {
    if (!parseGroups(text, true, head) || head.size() != 8) return std::nullopt;
  } else {
    std::string_view after = text.substr(gap + 2);
    // A second gap would leave the length of each one undecided, as in "1::2::3". In ":::" the
    // rest is a single ":", which parseGroups refuses for its empty elements.
    if (after.find("::") != std::string_view::npos) return std::nullopt;
    if (!parseGroups(text.substr(0, gap), false, head) || !parseGroups(after, true, tail)) {
      return std::nullopt;
    }
    // The gap must stand for at least one zero group, so at most seven may be written out.
    if (head.size() + tail.size() > 7) return std::nullopt;
  }
  std::array<uint8_t, 16> out{};
  auto put = [&out](size_t group, uint16_t v) {
    out[2 * group] = static_cast<uint8_t>(v >> 8);
    out[2 * group + 1] = static_cast<uint8_t>(v & 0xFF);
  };
  for (size_t i = 0; i < head.size(); ++i) put(i, head[i]);
  for (size_t i = 0; i < tail.size(); ++i) put(8 - tail.size() + i, tail[i]);
  return out;
}

namespace {

// The IPv4 address that an IPv4-mapped IPv6 address (::ffff:a.b.c.d) stands for.
std::optional<std::array<uint8_t, 4>> mappedIPv4(const std::array<uint8_t, 16>& b) {
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (!std::equal(b.begin(), b.begin() + 12, kMappedPrefix)) return std::nullopt;
  return std::array<uint8_t, 4>{b[12], b[13], b[14], b[15]};
}

// The four octets of `ipStr` taken as IPv4, or the first two tests' failures.
std::array<uint8_t, 4> asIPv4(const std::string& ipStr) {
  std::string_view text = trimWhiteSpace(ipStr);
  if (auto parsed4 = parseIPv4(text)) return *parsed4;
  auto parsed6 = parseIPv6(text);
  // Text that is no address at all fails here; a valid IPv6 address that is not mapped, such as
  // ::1, fails at the next test.
  if (!parsed6) fatal("invalid IP address: " + ipStr);
  auto mapped = mappedIPv4(*parsed6);
  if (!mapped) fatal("invalid IPv4 address: " + ipStr);
  return *mapped;
}

// The four octets of `text`, trimmed, as IPv4 or IPv4-mapped IPv6, or nothing.
std::optional<std::array<uint8_t, 4>> octetsOf(std::string_view text) {
  text = trimWhiteSpace(text);
  std::optional<std::array<uint8_t, 4>> v4 = parseIPv4(text);
  if (!v4) {
    if (auto parsed6 = parseIPv6(text)) v4 = mappedIPv4(*parsed6);
  }
  return v4;
}

}  // namespace

std::optional<uint32_t> ipv4Value(std::string_view text) {
  auto v4 = octetsOf(text);
  if (!v4) return std::nullopt;
  const std::array<uint8_t, 4>& b = *v4;
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

std::string dottedIPv4(std::string_view text) {
  std::optional<uint32_t> value = ipv4Value(text);
  // Text that is no address comes back trimmed but otherwise unchanged, so a caller that needs a
  // real address must check it first.
  return value ? dottedIPv4(*value) : std::string(trimWhiteSpace(text));
}

std::string dottedIPv4(uint32_t value) {
  char text[16];
  char* at = text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) *at++ = '.';
    at = std::to_chars(at, text + sizeof text, value >> shift & 0xff).ptr;
  }
  return std::string(text, at);
}

void validateStaticIPv4(const std::string& ipStr) {
  std::array<uint8_t, 4> v4 = asIPv4(ipStr);
  if (v4[0] != 192 || v4[1] != 168 || v4[2] != 86) {
    fatal("IP must be within " + std::string(lanCIDR) + ": " + ipStr);
  }
  if (v4[3] == 0 || v4[3] == 255) fatal("IP cannot be network or broadcast address: " + ipStr);
}

}  // namespace korvel
