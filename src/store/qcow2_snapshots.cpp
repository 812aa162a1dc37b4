/*
 * Lists a disk image's snapshots by reading the fixed header for the table's count and offset,
 * loading a bounded piece of the file from there, and walking the variable-length entries in it.
 * The reader checks the file and the offset; the parser works on bytes alone and checks each
 * entry's size before using it. One bad entry makes the whole answer nothing, so a partial list is
 * not returned.
 */
#include "store/qcow2_snapshots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/qcow2_header.h"
#include "sys/fd.h"

namespace korvel {

namespace {

constexpr uint64_t kMaxSnapshots = 65536;
constexpr uint32_t kMaxExtraData = 1024;
constexpr size_t kEntryFixed = 40;
constexpr size_t kHeaderBytes = 72;
constexpr uint32_t kQcow2Magic = 0x514649fb;

}  // namespace

std::optional<std::vector<Qcow2Snapshot>> parseQcow2Snapshots(std::string_view table,
                                                              uint64_t count) {
  if (count > kMaxSnapshots) return std::nullopt;
  std::vector<Qcow2Snapshot> snapshots;
  size_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (table.size() - at < kEntryFixed) return std::nullopt;
    const size_t idSize = qcow2Field(table, at + 12, 2);
    const size_t nameSize = qcow2Field(table, at + 14, 2);
    const auto extraSize = static_cast<uint32_t>(qcow2Field(table, at + 36, 4));
    if (extraSize > kMaxExtraData) return std::nullopt;
    // The caps keep this sum small: at most 40 + 1024 + 65535 + 65535 bytes, so it cannot wrap.
    const size_t length = kEntryFixed + extraSize + idSize + nameSize;
    if (table.size() - at < length) return std::nullopt;
    Qcow2Snapshot s;
    s.dateSeconds = qcow2Field(table, at + 16, 4);
    // The size is the second eight-byte number of the extra data, hence the need for 16 bytes.
    if (extraSize >= 16) s.diskSize = qcow2Field(table, at + kEntryFixed + 8, 8);
    s.id.assign(table.substr(at + kEntryFixed + extraSize, idSize));
    s.name.assign(table.substr(at + kEntryFixed + extraSize + idSize, nameSize));
    snapshots.push_back(std::move(s));
    // Each entry is padded to a multiple of eight bytes; the last one's padding may be absent.
    at += length;
    // An entry of 62 bytes starting at 0 gets 2 bytes of padding, so the next starts at 64. The
    // minimum keeps `at` within the table, without which the subtraction at the top of the loop
    // could wrap.
    at += std::min((8 - at % 8) % 8, table.size() - at);
  }
  return snapshots;
}

std::optional<std::vector<Qcow2Snapshot>> readQcow2Snapshots(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  char head[kHeaderBytes];
  if (::pread(fd.get(), head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) {
    return std::nullopt;
  }
  std::string_view header(head, sizeof head);
  if (qcow2Field(header, 0, 4) != kQcow2Magic) return std::nullopt;
  const uint64_t count = qcow2Field(header, 60, 4);
  const uint64_t offset = qcow2Field(header, 64, 8);
  // Without snapshots the offset means nothing, so it is not judged.
  if (count == 0) return std::vector<Qcow2Snapshot>{};
  const auto fileSize = static_cast<uint64_t>(st.st_size);
  if (offset >= fileSize) return std::nullopt;
  // The header fields read here give no table length, so everything up to the cap is loaded and
  // the parser finds where the entries end.
  std::string table(static_cast<size_t>(std::min<uint64_t>(kSnapshotTableLimit, fileSize - offset)),
                    '\0');
  ssize_t got = ::pread(fd.get(), table.data(), table.size(), static_cast<off_t>(offset));
  if (got < 0) return std::nullopt;
  table.resize(static_cast<size_t>(got));
  return parseQcow2Snapshots(table, count);
}

}  // namespace korvel
