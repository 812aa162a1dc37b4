#pragma once

// The internal snapshots of a guest's qcow2 disk, read from the image's own snapshot table
// (header fields nb_snapshots and snapshots_offset) without a tool, for the snapshot list and
// to look a tag up before qemu-img is asked to act on it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

struct Qcow2Snapshot {
  std::string id;
  std::string name;  ///< the tag
  uint64_t dateSeconds = 0;
  std::optional<uint64_t> diskSize;  ///< the virtual size at the snapshot, when recorded
};

/// The most snapshot-table bytes read: far more than the tags korvel-se writes need.
inline constexpr size_t kSnapshotTableLimit = size_t{4} << 20;

/// The `count` entries at the start of `table`, or nothing when the bytes do not hold them all
/// (an entry cut short, extra data over 1 KiB, a count over 65536).
std::optional<std::vector<Qcow2Snapshot>> parseQcow2Snapshots(std::string_view table,
                                                              uint64_t count);

/// The snapshots of the qcow2 image at `path` (a regular file, opened without blocking), or
/// nothing when it is no qcow2 image or its table cannot be read whole.
std::optional<std::vector<Qcow2Snapshot>> readQcow2Snapshots(const std::string& path);

}  // namespace korvel
