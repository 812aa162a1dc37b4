// The readers of the small state files a guest's directory may hold, against their writers:
// the autostart mark reads back what formatAutostartMark writes for it, within its bounds.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "store/autostart_mark.h"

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
  return 0;
}
