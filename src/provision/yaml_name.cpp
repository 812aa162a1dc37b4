// The guest name goes unquoted into meta-data (local-hostname and the instance id). A plain YAML
// scalar that starts with an indicator, holds a comment or mapping marker, or spells a number,
// boolean, null, date or merge key does not read back as the same text, and the guest would
// silently get another host name or miss a rebuilt seed. These are the YAML 1.1 rules of the
// parser cloud-init uses, with booleans and null refused in any case.
#include "provision/yaml_name.h"

#include <cctype>
#include <string_view>

#include "provision/seed.h"
#include "sys/fatal_error.h"
#include "sys/unicode.h"

namespace korvel {

namespace {

bool isPrintableInYAML(char32_t c) {
  if (c == 0x2028 || c == 0x2029) return false;  // line breaks in YAML 1.1
  return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD && c != 0xFEFF) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool allPrintable(std::string_view s) {
  while (!s.empty()) {
    Decoded d = decodeUTF8(s);
    if (d.kind != Decoded::Kind::kValid || !isPrintableInYAML(d.codePoint)) return false;
    s.remove_prefix(d.length);
  }
  return true;
}

// A cursor over the lower-cased text, for the shapes below. Each step looks at most at the
// next few characters, so no input length can make the check recurse or backtrack.
struct Scan {
  std::string_view s;
  size_t at = 0;
  bool end() const { return at == s.size(); }
  bool take(char c) {
    if (at < s.size() && s[at] == c) return ++at, true;
    return false;
  }
  bool takeSign() { return take('-') || take('+'); }
  // Characters from `set`; their count.
  size_t takeRun(std::string_view set, size_t most = std::string_view::npos) {
    size_t from = at;
    while (at < s.size() && at - from < most && set.find(s[at]) != std::string_view::npos) ++at;
    return at - from;
  }
  bool takeDigit() { return takeRun("0123456789", 1) == 1; }
  // (:[0-5]?[0-9])+
  bool takeSexagesimal() {
    size_t groups = 0;
    while (take(':')) {
      size_t from = at;
      if (at + 1 < s.size() && s[at] >= '0' && s[at] <= '5' && s[at + 1] >= '0' &&
          s[at + 1] <= '9') {
        at += 2;
      } else if (!takeDigit()) {
        at = from;
        return false;
      }
      ++groups;
    }
    return groups > 0;
  }
  // ([eE][-+][0-9]+)?
  bool takeOptionalExponent() {
    if (!take('e')) return true;
    return takeSign() && takeRun("0123456789") > 0;
  }
};

constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kDigitsOr_ = "0123456789_";

bool isInteger(std::string_view t) {
  for (std::string_view prefix : {"0b", "0x"}) {
    Scan p{t};
    p.takeSign();
    if (p.s.substr(p.at, 2) == prefix) {
      p.at += 2;
      if (p.takeRun(prefix == "0b" ? "01_" : "0123456789abcdef_") > 0 && p.end()) return true;
    }
  }
  Scan oct{t};
  oct.takeSign();
  if (oct.take('0') && oct.takeRun("01234567_") > 0 && oct.end()) return true;
  Scan dec{t};
  dec.takeSign();
  if (dec.take('0') && dec.end()) return true;
  Scan nonzero{t};
  nonzero.takeSign();
  if (nonzero.takeRun("123456789", 1) == 1) {
    nonzero.takeRun(kDigitsOr_);
    if (nonzero.end()) return true;
    if (nonzero.takeSexagesimal() && nonzero.end()) return true;
  }
  return false;
}

bool isFloat(std::string_view t) {
  Scan plain{t};
  plain.takeSign();
  if (plain.takeDigit()) {
    plain.takeRun(kDigitsOr_);
    size_t mark = plain.at;
    if (plain.take('.')) {
      plain.takeRun(kDigitsOr_);
      if (plain.takeOptionalExponent() && plain.end()) return true;
    }
    plain.at = mark;
    if (plain.takeSexagesimal() && plain.take('.')) {
      plain.takeRun(kDigitsOr_);
      if (plain.end()) return true;
    }
  }
  Scan fraction{t};
  if (fraction.take('.') && fraction.takeRun(kDigitsOr_) > 0 && fraction.takeOptionalExponent() &&
      fraction.end()) {
    return true;
  }
  Scan special{t};
  bool signed_ = special.takeSign();
  std::string_view rest = t.substr(special.at);
  return rest == ".inf" || (!signed_ && rest == ".nan");
}

bool isDateOrTimestamp(std::string_view t) {
  Scan d{t};
  if (d.takeRun(kDigits, 4) != 4 || !d.take('-')) return false;
  size_t month = d.takeRun(kDigits, 2);
  if (month == 0 || !d.take('-') || d.takeRun(kDigits, 2) == 0) return false;
  if (d.end()) return true;
  if (!d.take('t') && d.takeRun(" \t") == 0) return false;
  size_t hour = d.takeRun(kDigits, 2);
  if (hour == 0 || !d.take(':') || d.takeRun(kDigits, 2) != 2 || !d.take(':') ||
      d.takeRun(kDigits, 2) != 2) {
    return false;
  }
  if (d.take('.')) d.takeRun(kDigits);
  if (d.end()) return true;
  d.takeRun(" \t");
  if (d.take('z')) return d.end();
  if (!d.takeSign() || d.takeRun(kDigits, 2) == 0) return false;
  if (d.take(':') && d.takeRun(kDigits, 2) != 2) return false;
  return d.end();
}

bool isImplicitlyTyped(const std::string& s) {
  std::string t = s;
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view word :
       {"yes", "no", "on", "off", "true", "false", "y", "n", "null", "~", "", "<<", "="}) {
    if (t == word) return true;
  }
  return isInteger(t) || isFloat(t) || isDateOrTimestamp(t);
}

}  // namespace

bool readsBackInYAML(const std::string& name) {
  if (name.empty() || !allPrintable(name)) return false;
  if (name.front() == ' ' || name.back() == ' ' || name.back() == ':') return false;
  if (name.find(": ") != std::string::npos || name.find(" #") != std::string::npos) return false;
  if (std::string_view(",[]{}#&*!|>'\"%@`").find(name.front()) != std::string_view::npos) {
    return false;
  }
  if ((name.front() == '-' || name.front() == '?') && (name.size() == 1 || name[1] == ' ')) {
    return false;
  }
  return !isImplicitlyTyped(name);
}

bool isHostNameLabel(const std::string& name) {
  if (name.empty() || name.size() > kHostNameLimit) return false;
  if (name.front() == '-' || name.back() == '-') return false;
  for (char c : name) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9') && c != '-') return false;
  }
  return true;
}

void checkNameForCloudInit(const std::string& name) {
  if (name.size() > kHostNameLimit) {
    fatal("VM name \"" + name + "\" is " + std::to_string(name.size()) +
          " bytes long; it becomes the guest's host name, and a host name label holds at most " +
          std::to_string(kHostNameLimit) + " bytes");
  }
  if (!isHostNameLabel(name)) {
    fatal("VM name \"" + name + "\" is not a host name\nThe name becomes the guest's host " +
          "name: use letters, digits and hyphens, not starting or ending with a hyphen; the " +
          "guest would otherwise run as localhost.");
  }
  if (!readsBackInYAML(name)) {
    fatal("VM name \"" + name +
          "\" would not read back as itself in the guest's cloud-init meta-data; choose a name "
          "that is not a number, boolean, null or date and holds no YAML marker");
  }
  // The instance id (the name, a hyphen and the time) then reads back too: a YAML number
  // needs a dot, a colon or a leading sign for the hyphen and digits to join, and a date's day
  // has two digits, none of which a host name label can give ("1.e" would make a float).
}

}  // namespace korvel
