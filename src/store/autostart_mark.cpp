#include "store/autostart_mark.h"

#include <charconv>

namespace korvel {

namespace {

// Reads "KEY=N" at the front of `text` into `value` (0 to `max`, plain decimal, at most four
// digits) and drops it with the one space after it.
bool takeField(std::string_view& text, std::string_view key, int max, int& value) {
  if (text.substr(0, key.size()) != key || text.substr(key.size(), 1) != "=") return false;
  text.remove_prefix(key.size() + 1);
  size_t digits = text.find_first_not_of("0123456789");
  if (digits == std::string_view::npos) digits = text.size();
  if (digits == 0 || digits > 4) return false;
  std::from_chars(text.data(), text.data() + digits, value);
  text.remove_prefix(digits);
  if (!text.empty()) {
    if (text[0] != ' ') return false;
    text.remove_prefix(1);
  }
  return value <= max;
}

}  // namespace

std::string formatAutostartMark(const AutostartMark& mark) {
  return "order=" + std::to_string(mark.order) + " delay=" + std::to_string(mark.delay);
}

std::optional<AutostartMark> parseAutostartMark(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  AutostartMark mark;
  if (!takeField(text, "order", kMaxAutostartOrder, mark.order)) return std::nullopt;
  if (!takeField(text, "delay", kMaxAutostartDelay, mark.delay) || !text.empty()) {
    return std::nullopt;
  }
  return mark;
}

}  // namespace korvel
