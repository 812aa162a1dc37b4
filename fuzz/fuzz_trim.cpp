// Trimming and code-point counting against the independent reading in reference_trim.h.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "reference_trim.h"
#include "sys/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  if (korvel::trimWhiteSpace(s) != reference::trim(s)) abort();
  if (korvel::codePointCount(s) != reference::units(s).size()) abort();
  return 0;
}
