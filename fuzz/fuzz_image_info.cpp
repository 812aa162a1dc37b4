// The judge of qemu-img info's JSON over arbitrary text: it never fails or throws, and whatever
// it accepts is a JSON object that says qcow2 and names no backing file.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "store/image_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  if (!korvel::imageInfoRefusal(in).empty()) return 0;
  nlohmann::json info = nlohmann::json::parse(in, nullptr, false);
  if (info.is_discarded() || !info.is_object() || info["format"] != "qcow2") abort();
  if (info.contains("backing-filename") || info.contains("full-backing-filename")) abort();
  return 0;
}
