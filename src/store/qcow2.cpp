/*
 * Reads the qcow2 header fields and the snapshot table straight from the bytes, without running a
 * tool. qcow2Field does the number reading and checks no bounds, so the functions that use it
 * compare lengths first. qcow2HeaderRefusal judges bytes its caller has read, while readQcow2Facts
 * and readQcow2Snapshots open the file themselves and share fixedHeader. These two return nothing
 * for a file they cannot make sense of, which is different from an empty answer.
 */
#include "store/qcow2.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "sys/fd.h"
#include "sys/file_io.h"

namespace korvel {

namespace {

constexpr uint64_t kDirtyBit = 1;
constexpr uint64_t kCorruptBit = 2;
constexpr uint64_t kDataFileBit = 4;
constexpr uint64_t kCompressionTypeBit = 8;
constexpr uint64_t kExtendedL2Bit = 16;
// Known means recognised, not accepted: the data-file and corrupt bits are in the mask too and
// need tests of their own in qcow2HeaderRefusal.
constexpr uint64_t kKnownIncompatible =
    kDirtyBit | kCorruptBit | kDataFileBit | kCompressionTypeBit | kExtendedL2Bit;
constexpr uint32_t kVersion3MinLength = 104;
constexpr uint64_t kMaxSnapshots = 65536;
constexpr uint32_t kMaxExtraData = 1024;
// The fixed part ends with the extra data's size: offset 36 plus 4 bytes.
constexpr size_t kEntryFixed = 40;

std::string hexValue(uint64_t value) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
  return buf;
}

// The fields of the part of the header every version has; nothing when `head` is too short for
// it or does not begin with the magic.
struct FixedHeader {
  uint64_t backingOffset = 0;
  uint32_t backingLength = 0;
  uint64_t virtualSize = 0;
  uint64_t snapshotCount = 0;
  uint64_t snapshotsOffset = 0;
};

std::optional<FixedHeader> fixedHeader(std::string_view head);

}  // namespace

// The first byte is the highest: 01 02 gives 1 * 256 + 2 = 258. The caller makes sure that at +
// size lies within bytes and that size is at most 8.
uint64_t qcow2Field(std::string_view bytes, size_t at, size_t size) {
  uint64_t value = 0;
  // Without the cast, a byte from 0x80 up could turn negative and set all the higher bits.
  for (size_t i = 0; i < size; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::string qcow2HeaderRefusal(std::string_view head, uint64_t fileSize) {
  if (head.size() < 4 || head.substr(0, 4) != kQcow2Magic) {
    return "it does not begin with the qcow2 magic bytes";
  }
  if (head.size() < kQcow2FixedHeaderBytes || fileSize < kQcow2FixedHeaderBytes) {
    return "its header is longer than the file";
  }
  uint64_t version = qcow2Field(head, 4, 4);
  if (version != 2 && version != 3) {
    return "its qcow2 version is " + std::to_string(version) + " (only 2 and 3 are known)";
  }
  if (qcow2Field(head, 8, 8) != 0) return "its header names a backing file";
  uint64_t clusterBits = qcow2Field(head, 20, 4);
  // 9 to 21 means clusters of 512 bytes to 2 MiB.
  if (clusterBits < 9 || clusterBits > 21) {
    return "its cluster size (2^" + std::to_string(clusterBits) + " bytes) is out of range";
  }
  if (qcow2Field(head, 32, 4) != 0) return "it is encrypted";
  // Version 2 has neither feature bits nor a length field, so the tests below do not apply to it.
  if (version == 2) return "";

  // Guards the reads at 72 and 100, the last of which ends at byte 104.
  if (head.size() < kVersion3MinLength) return "its header is longer than the file";
  uint64_t length = qcow2Field(head, 100, 4);
  if (length < kVersion3MinLength || length > fileSize) {
    return "its header (" + std::to_string(length) + " bytes) is longer than the file (" +
           std::to_string(fileSize) + " bytes)";
  }
  uint64_t incompatible = qcow2Field(head, 72, 8);
  if ((incompatible & kDataFileBit) != 0) return "it names an external data file";
  // With 0x21 set, the mask takes out the dirty bit and leaves 0x20 for the message. The dirty bit
  // alone is let through.
  if ((incompatible & ~kKnownIncompatible) != 0) {
    return "its header sets incompatible features this program does not know (" +
           hexValue(incompatible & ~kKnownIncompatible) + ")";
  }
  if ((incompatible & kCorruptBit) != 0) return "its header marks it corrupt";
  return "";
}

namespace {

std::optional<FixedHeader> fixedHeader(std::string_view head) {
  if (head.size() < kQcow2FixedHeaderBytes || head.substr(0, 4) != kQcow2Magic) {
    return std::nullopt;
  }
  FixedHeader h;
  h.backingOffset = qcow2Field(head, 8, 8);
  h.backingLength = static_cast<uint32_t>(qcow2Field(head, 16, 4));
  h.virtualSize = qcow2Field(head, 24, 8);
  h.snapshotCount = qcow2Field(head, 60, 4);
  h.snapshotsOffset = qcow2Field(head, 64, 8);
  return h;
}

}  // namespace

std::optional<Qcow2Facts> readQcow2Facts(const std::string& path, int dirfd) {
  struct stat st {};
  Fd fd = openRegularFile(path, st, dirfd);
  if (!fd.valid()) return std::nullopt;
  // One read holds the header and, as qemu-img writes it, the backing file's name after it.
  char head[1024];
  ssize_t got = ::pread(fd.get(), head, sizeof head, 0);
  if (got < static_cast<ssize_t>(kQcow2FixedHeaderBytes)) return std::nullopt;
  std::optional<FixedHeader> header = fixedHeader(std::string_view(head, static_cast<size_t>(got)));
  if (!header) return std::nullopt;
  const uint64_t offset = header->backingOffset;
  const uint32_t length = header->backingLength;
  std::optional<Qcow2Facts> facts = Qcow2Facts{};
  facts->virtualSize = header->virtualSize;
  // st_blocks counts units of 512 bytes whatever the file system's block size, so the holes of a
  // sparse image are left out.
  facts->usedBytes = static_cast<uint64_t>(st.st_blocks) * 512;
  // Offset 0 means no backing file, which is a result with an empty backingFile and not a failure.
  if (offset == 0) return facts;
  if (length == 0 || length > 1023) return std::nullopt;
  if (offset + length <= static_cast<uint64_t>(got)) {
    facts->backingFile.assign(head + offset, length);
    return facts;
  }
  facts->backingFile.resize(length);
  // A name beyond the first read is fetched on its own; a short read gives nothing, since a cut
  // name would point to another file.
  if (::pread(fd.get(), facts->backingFile.data(), length, static_cast<off_t>(offset)) !=
      static_cast<ssize_t>(length)) {
    return std::nullopt;
  }
  return facts;
}

std::optional<std::vector<Qcow2Snapshot>> parseQcow2Snapshots(std::string_view table,
                                                              uint64_t count) {
  if (count > kMaxSnapshots) return std::nullopt;
  std::vector<Qcow2Snapshot> snapshots;
  size_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // `at` never passes table.size(), so the difference cannot wrap below zero.
    if (table.size() - at < kEntryFixed) return std::nullopt;
    const size_t idSize = qcow2Field(table, at + 12, 2);
    const size_t nameSize = qcow2Field(table, at + 14, 2);
    const auto extraSize = static_cast<uint32_t>(qcow2Field(table, at + 36, 4));
    if (extraSize > kMaxExtraData) return std::nullopt;
    // At most 40 + 1024 + 65535 + 65535 = 132134, so the sum cannot overflow.
    const size_t length = kEntryFixed + extraSize + idSize + nameSize;
    if (table.size() - at < length) return std::nullopt;
    Qcow2Snapshot s;
    s.dateSeconds = qcow2Field(table, at + 16, 4);
    // The disk size is the second eight bytes of the extra data; an entry with less than 16 leaves
    // diskSize at its default.
    if (extraSize >= 16) s.diskSize = qcow2Field(table, at + kEntryFixed + 8, 8);
    s.id.assign(table.substr(at + kEntryFixed + extraSize, idSize));
    s.name.assign(table.substr(at + kEntryFixed + extraSize + idSize, nameSize));
    snapshots.push_back(std::move(s));
    // Each entry is padded to a multiple of eight bytes; the last one's padding may be absent.
    at += length;
    // After a first entry of 62 bytes, 62 % 8 = 6, so 2 are skipped to reach 64; the outer % 8
    // makes the skip 0 when `at` is already a multiple.
    at += std::min((8 - at % 8) % 8, table.size() - at);
  }
  return snapshots;
}

std::optional<std::vector<Qcow2Snapshot>> readQcow2Snapshots(const std::string& path) {
  struct stat st {};
  Fd fd = openRegularFile(path, st);
  if (!fd.valid()) return std::nullopt;
  char head[kQcow2FixedHeaderBytes];
  if (::pread(fd.get(), head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) {
    return std::nullopt;
  }
  std::optional<FixedHeader> header = fixedHeader(std::string_view(head, sizeof head));
  if (!header) return std::nullopt;
  const uint64_t count = header->snapshotCount;
  const uint64_t offset = header->snapshotsOffset;
  // Tested before the offset, which has no meaning without snapshots.
  if (count == 0) return std::vector<Qcow2Snapshot>{};
  const auto fileSize = static_cast<uint64_t>(st.st_size);
  if (offset >= fileSize) return std::nullopt;
  // The header gives a count but no table length, so this takes what follows the offset up to the
  // limit; the parser returns nothing if that cuts an entry.
  std::string table(static_cast<size_t>(std::min<uint64_t>(kSnapshotTableLimit, fileSize - offset)),
                    '\0');
  ssize_t got = ::pread(fd.get(), table.data(), table.size(), static_cast<off_t>(offset));
  if (got < 0) return std::nullopt;
  // Drops the filler after a short read: 40 zero bytes would parse as an entry with no id and no
  // name.
  table.resize(static_cast<size_t>(got));
  return parseQcow2Snapshots(table, count);
}

}  // namespace korvel
