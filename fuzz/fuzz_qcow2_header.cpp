// The qcow2 header judge over arbitrary bytes (the first eight give the file's size): it never
// fails, and it accepts only a header that a plain reading of the fields would accept too.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "store/qcow2.h"

namespace {

uint64_t field(const std::string& h, size_t at, size_t size) {
  uint64_t v = 0;
  for (size_t i = 0; i < size; ++i) v = v << 8 | static_cast<unsigned char>(h.at(at + i));
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint64_t fileSize = 0;
  for (size_t i = 0; i < 8; ++i) fileSize = fileSize << 8 | data[i];
  std::string head(reinterpret_cast<const char*>(data) + 8, size - 8);
  if (head.size() > korvel::kQcow2HeaderBytes) head.resize(korvel::kQcow2HeaderBytes);
  if (!korvel::qcow2HeaderRefusal(head, fileSize).empty()) return 0;
  // Accepted: the magic, a known version, no backing file, no encryption, and for version 3
  // a header within the file and neither the data-file bit nor an unknown one.
  if (head.size() < 72 || head.compare(0, 4, korvel::kQcow2Magic) != 0) abort();
  uint64_t version = field(head, 4, 4);
  if (version != 2 && version != 3) abort();
  if (field(head, 8, 8) != 0 || field(head, 32, 4) != 0) abort();
  if (version == 3) {
    if (head.size() < 104 || field(head, 100, 4) > fileSize) abort();
    if ((field(head, 72, 8) & ~uint64_t{1 | 8 | 16}) != 0) abort();
  }
  return 0;
}
