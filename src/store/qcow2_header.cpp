// The fields as QEMU reads them: big-endian, version 2 ends at byte 72 without feature bits,
// version 3 carries its header length at byte 100.
#include "store/qcow2_header.h"

#include <cstdio>

namespace korvel {

namespace {

constexpr uint64_t kDirtyBit = 1;
constexpr uint64_t kCorruptBit = 2;
constexpr uint64_t kDataFileBit = 4;
constexpr uint64_t kCompressionTypeBit = 8;
constexpr uint64_t kExtendedL2Bit = 16;
constexpr uint64_t kKnownIncompatible =
    kDirtyBit | kCorruptBit | kDataFileBit | kCompressionTypeBit | kExtendedL2Bit;
constexpr uint32_t kVersion2Length = 72;
constexpr uint32_t kVersion3MinLength = 104;

uint64_t field(std::string_view head, size_t at, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) value = value << 8 | static_cast<unsigned char>(head[at + i]);
  return value;
}

std::string hexValue(uint64_t value) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
  return buf;
}

}  // namespace

std::string qcow2HeaderRefusal(std::string_view head, uint64_t fileSize) {
  if (head.size() < 4 || head.substr(0, 4) != std::string_view("QFI\xfb", 4)) {
    return "it does not begin with the qcow2 magic bytes";
  }
  if (head.size() < kVersion2Length || fileSize < kVersion2Length) {
    return "its header is longer than the file";
  }
  uint64_t version = field(head, 4, 4);
  if (version != 2 && version != 3) {
    return "its qcow2 version is " + std::to_string(version) + " (only 2 and 3 are known)";
  }
  if (field(head, 8, 8) != 0) return "its header names a backing file";
  uint64_t clusterBits = field(head, 20, 4);
  if (clusterBits < 9 || clusterBits > 21) {
    return "its cluster size (2^" + std::to_string(clusterBits) + " bytes) is out of range";
  }
  if (field(head, 32, 4) != 0) return "it is encrypted";
  if (version == 2) return "";

  if (head.size() < kVersion3MinLength) return "its header is longer than the file";
  uint64_t length = field(head, 100, 4);
  if (length < kVersion3MinLength || length > fileSize) {
    return "its header (" + std::to_string(length) + " bytes) is longer than the file (" +
           std::to_string(fileSize) + " bytes)";
  }
  uint64_t incompatible = field(head, 72, 8);
  if ((incompatible & kDataFileBit) != 0) return "it names an external data file";
  if ((incompatible & ~kKnownIncompatible) != 0) {
    return "its header sets incompatible features this program does not know (" +
           hexValue(incompatible & ~kKnownIncompatible) + ")";
  }
  if ((incompatible & kCorruptBit) != 0) return "its header marks it corrupt";
  return "";
}

}  // namespace korvel
