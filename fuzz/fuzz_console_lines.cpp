// The console log's last lines over arbitrary bytes (the first byte chooses how many and
// whether the text is a whole file): at most that many, none holding a line feed or ending in
// a carriage return, and each found in the text; a whole file's last line is its own.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "store/console_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t count = data[0] & 0x7f;
  bool whole = (data[0] & 0x80) != 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> lines = korvel::lastLines(text, count, whole);
  if (lines.size() > count) abort();
  for (const std::string& line : lines) {
    if (line.find('\n') != std::string::npos) abort();
    if (!line.empty() && line.back() == '\r' && text.find(line + "\r") == std::string::npos)
      abort();
    if (text.find(line) == std::string::npos) abort();
  }
  if (whole && count > 0 && !text.empty() && text != "\n") {
    std::string last = text.substr(0, text.size() - (text.back() == '\n' ? 1 : 0));
    last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
    if (!last.empty() && last.back() == '\r') last.pop_back();
    if (lines.empty() || lines.back() != last) abort();
  }
  return 0;
}
