/*
 * Finds option values in a word list and turns time texts into seconds. Both argument readers
 * share one search and differ only in how they treat an absent key. The time parser works by
 * itself, consuming its view from the front, and reports bad text by an empty result, not by
 * throwing.
 */
#include "cli/options.h"

#include <cctype>
#include <optional>

#include "sys/fatal_error.h"

namespace korvel {

namespace {

std::optional<std::string> lookUp(const std::vector<std::string>& args, const std::string& key) {
  // The last word is never tested as a key, since no value can follow it. The first match wins,
  // and its value is taken even if it looks like another key.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == key) return args[i + 1];
  }
  return std::nullopt;
}

}  // namespace

std::string parseArg(const std::vector<std::string>& args, const std::string& key) {
  std::optional<std::string> value = lookUp(args, key);
  if (!value) fatal("missing required argument: " + key);
  return *value;
}

std::string parseArgOptional(const std::vector<std::string>& args, const std::string& key) {
  return lookUp(args, key).value_or("");
}

std::optional<long long> parseTimeSpan(std::string_view text) {
  constexpr long long kMost = 999999;
  struct Unit {
    std::string_view word;
    long long seconds;
  };
  constexpr Unit kUnits[] = {
      {"seconds", 1},  {"second", 1},  {"secs", 1},   {"sec", 1},   {"s", 1},
      {"minutes", 60}, {"minute", 60}, {"mins", 60},  {"min", 60},  {"m", 60},
      {"hours", 3600}, {"hour", 3600}, {"hrs", 3600}, {"hr", 3600}, {"h", 3600},
  };
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  auto skipBlanks = [&text] {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  };
  skipBlanks();
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos) {
    // Six digits cannot exceed kMost, so this length test is also the range test. Leading zeros
    // count as digits.
    if (text.size() > 6) return std::nullopt;
    return std::stoll(std::string(text));
  }
  long long total = 0;
  bool any = false;
  while (!text.empty()) {
    size_t digits = 0;
    while (digits < text.size() && isDigit(text[digits])) ++digits;
    // The digit limit keeps stoll from throwing and the product below small, at most 999999 *
    // 3600.
    if (digits == 0 || digits > 6) return std::nullopt;
    long long number = std::stoll(std::string(text.substr(0, digits)));
    text.remove_prefix(digits);
    skipBlanks();
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      // A unit matches only if no letter follows it, so "m" does not match the start of "min" and
      // the table's order does not matter.
      if (text.substr(0, u.word.size()) == u.word &&
          (text.size() == u.word.size() ||
           !std::isalpha(static_cast<unsigned char>(text[u.word.size()])))) {
        unit = &u;
        break;
      }
    }
    if (unit == nullptr) return std::nullopt;
    text.remove_prefix(unit->word.size());
    // "1h 30min" adds 1 * 3600, then 30 * 60, giving 5400.
    total += number * unit->seconds;
    if (total > kMost) return std::nullopt;
    any = true;
    skipBlanks();
  }
  // Empty or all-blank text never enters the loop and is refused here, not read as zero.
  if (!any) return std::nullopt;
  return total;
}

}  // namespace korvel
