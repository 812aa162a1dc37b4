// The readers of the small state files a guest's directory may hold, against their writers and
// an independent reading: the autostart mark reads back what formatAutostartMark writes for
// it, within its bounds; a size is what strtoll makes of the same digits.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "store/autostart_mark.h"
#include "store/guest_sizes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::optional<korvel::AutostartMark> mark = korvel::parseAutostartMark(text);
  if (mark) {
    if (mark->order < 0 || mark->order > korvel::kMaxAutostartOrder || mark->delay < 0 ||
        mark->delay > korvel::kMaxAutostartDelay) {
      abort();
    }
    std::optional<korvel::AutostartMark> again =
        korvel::parseAutostartMark(korvel::formatAutostartMark(*mark));
    if (!again || again->order != mark->order || again->delay != mark->delay) abort();
  }
  std::optional<int64_t> n = korvel::parseSize(text);
  if (n) {
    const std::string digits = text.substr(text.find_first_not_of(" \t\r\n"), 9);
    if (*n <= 0 || *n != std::strtoll(digits.c_str(), nullptr, 10)) abort();
  }
  return 0;
}
