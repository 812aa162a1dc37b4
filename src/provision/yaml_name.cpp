// The guest name goes unquoted into meta-data (local-hostname and the instance id). A plain YAML
// scalar that starts with an indicator, holds a comment or mapping marker, or spells a number,
// boolean, null, date or merge key does not read back as the same text, and the guest would
// silently get another host name or miss a rebuilt seed. These are the YAML 1.1 rules of the
// parser cloud-init uses, with booleans and null refused in any case.
#include "provision/yaml_name.h"

// GCC 12 reports a false maybe-uninitialized inside <regex>'s automaton under the sanitizers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#include <string_view>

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

bool isImplicitlyTyped(const std::string& s) {
  static const std::regex typed(
      // booleans and null, in any case
      "(yes|no|on|off|true|false|y|n|null|~|)"
      // integers: binary, octal, decimal, hexadecimal, base 60
      "|[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+"
      "|[-+]?[1-9][0-9_]*(:[0-5]?[0-9])+"
      // floats
      "|[-+]?([0-9][0-9_]*)\\.[0-9_]*([eE][-+][0-9]+)?|\\.[0-9_]+([eE][-+][0-9]+)?"
      "|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)"
      // dates and timestamps
      "|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}"
      "|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt]|[ \\t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(\\.[0-9]*)?"
      "([ \\t]*(Z|[-+][0-9]{1,2}(:[0-9]{2})?))?"
      // merge key and value key
      "|<<|=",
      std::regex::ECMAScript | std::regex::icase | std::regex::optimize);
  return std::regex_match(s, typed);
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

void checkNameForCloudInit(const std::string& name) {
  if (!readsBackInYAML(name)) {
    fatal("VM name \"" + name +
          "\" would not read back as itself in the guest's cloud-init meta-data; choose a name "
          "that is not a number, boolean, null or date and holds no YAML marker");
  }
}

}  // namespace korvel
