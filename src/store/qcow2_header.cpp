// The fields as QEMU reads them: big-endian, version 2 ends at byte 72 without feature bits,
// version 3 carries its header length at byte 100.
#include "store/qcow2_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "sys/fd.h"

namespace korvel {

namespace {

constexpr uint64_t kDirtyBit = 1;
constexpr uint64_t kCorruptBit = 2;
constexpr uint64_t kDataFileBit = 4;
constexpr uint64_t kCompressionTypeBit = 8;
constexpr uint64_t kExtendedL2Bit = 16;
// A bit in this mask is merely one the check below can tell apart. The data-file and corrupt bits
// are in it and are still refused by tests of their own, while dirty, compression type and
// extended L2 pass.
constexpr uint64_t kKnownIncompatible =
    kDirtyBit | kCorruptBit | kDataFileBit | kCompressionTypeBit | kExtendedL2Bit;
constexpr uint32_t kVersion2Length = 72;
constexpr uint32_t kVersion3MinLength = 104;

std::string hexValue(uint64_t value) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
  return buf;
}

}  // namespace

uint64_t qcow2Field(std::string_view bytes, size_t at, size_t size) {
  uint64_t value = 0;
  // Each step moves the earlier bytes up by eight bits, so 00 00 01 02 gives 258. Without the
  // unsigned cast a byte such as 0xfb could be negative and set all the higher bits of the result.
  for (size_t i = 0; i < size; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::string qcow2HeaderRefusal(std::string_view head, uint64_t fileSize) {
  if (head.size() < 4 || head.substr(0, 4) != std::string_view("QFI\xfb", 4)) {
    return "it does not begin with the qcow2 magic bytes";
  }
  // The reads up to byte 72 below check no bounds, so both the bytes at hand and the file must
  // reach that far first.
  if (head.size() < kVersion2Length || fileSize < kVersion2Length) {
    return "its header is longer than the file";
  }
  uint64_t version = qcow2Field(head, 4, 4);
  if (version != 2 && version != 3) {
    return "its qcow2 version is " + std::to_string(version) + " (only 2 and 3 are known)";
  }
  if (qcow2Field(head, 8, 8) != 0) return "its header names a backing file";
  // The field is an exponent: 9 means clusters of 512 bytes, 21 means 2 MiB.
  uint64_t clusterBits = qcow2Field(head, 20, 4);
  if (clusterBits < 9 || clusterBits > 21) {
    return "its cluster size (2^" + std::to_string(clusterBits) + " bytes) is out of range";
  }
  if (qcow2Field(head, 32, 4) != 0) return "it is encrypted";
  // In a version 2 image byte 72 is already past the header, so what stands there must not be
  // taken for feature bits.
  if (version == 2) return "";

  if (head.size() < kVersion3MinLength) return "its header is longer than the file";
  uint64_t length = qcow2Field(head, 100, 4);
  if (length < kVersion3MinLength || length > fileSize) {
    return "its header (" + std::to_string(length) + " bytes) is longer than the file (" +
           std::to_string(fileSize) + " bytes)";
  }
  uint64_t incompatible = qcow2Field(head, 72, 8);
  if ((incompatible & kDataFileBit) != 0) return "it names an external data file";
  // The message shows the unknown bits alone: of 0x21, the dirty bit is masked away and 0x20 is
  // reported.
  if ((incompatible & ~kKnownIncompatible) != 0) {
    return "its header sets incompatible features this program does not know (" +
           hexValue(incompatible & ~kKnownIncompatible) + ")";
  }
  if ((incompatible & kCorruptBit) != 0) return "its header marks it corrupt";
  return "";
}

// Tests the length and the magic but not the version. The two outputs are passed on unjudged, and
// stay untouched when nothing is returned.
std::optional<Qcow2Facts> qcow2Size(std::string_view head, uint64_t& backingOffset,
                                    uint32_t& backingLength) {
  if (head.size() < kVersion2Length || head.substr(0, 4) != std::string_view("QFI\xfb", 4)) {
    return std::nullopt;
  }
  backingOffset = qcow2Field(head, 8, 8);
  backingLength = static_cast<uint32_t>(qcow2Field(head, 16, 4));
  Qcow2Facts facts;
  facts.virtualSize = qcow2Field(head, 24, 8);
  return facts;
}

std::optional<Qcow2Facts> readQcow2Facts(const std::string& path, int dirfd) {
  // O_NONBLOCK lets the open of a FIFO return at once. The type is then asked of the open
  // descriptor, so it is that of the file being read even if the path changes meanwhile.
  Fd fd(::openat(dirfd, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // One read holds the header and, as qemu-img writes it, the backing file's name after it.
  char head[1024];
  ssize_t got = ::pread(fd.get(), head, sizeof head, 0);
  if (got < static_cast<ssize_t>(kVersion2Length)) return std::nullopt;
  uint64_t offset = 0;
  uint32_t length = 0;
  auto facts = qcow2Size(std::string_view(head, static_cast<size_t>(got)), offset, length);
  // st_blocks counts units of 512 bytes, so a sparse image reports its allocated space, not its
  // length.
  if (facts) facts->usedBytes = static_cast<uint64_t>(st.st_blocks) * 512;
  if (!facts || offset == 0) return facts;
  if (length == 0 || length > 1023) return std::nullopt;
  if (offset + length <= static_cast<uint64_t>(got)) {
    facts->backingFile.assign(head + offset, length);
    return facts;
  }
  // A short read here means the file ends inside the name; the image then counts as unreadable
  // rather than getting a cut name.
  facts->backingFile.resize(length);
  if (::pread(fd.get(), facts->backingFile.data(), length, static_cast<off_t>(offset)) !=
      static_cast<ssize_t>(length)) {
    return std::nullopt;
  }
  return facts;
}

}  // namespace korvel
