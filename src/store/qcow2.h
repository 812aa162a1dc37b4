#pragma once

// The qcow2 format as this program reads it, without a tool: the header's fields (big-endian;
// version 2 ends at byte 72 without feature bits, version 3 carries its header length at byte
// 100), the snapshot table, and the judgement of a base image's header.
//
// Every guest of an OS reads its base image through QEMU, which follows what the qcow2 header
// says: a backing file or an external data file named there would be read by every guest
// through its disk (a host's /etc/shadow, a block device), and a FIFO named there blocks every
// tool that opens it. So the header is judged from its bytes before any tool opens the file.

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

/// The four bytes every qcow2 image begins with.
inline constexpr std::string_view kQcow2Magic{"QFI\xfb", 4};

/// The length of the version 2 header, the part every version begins with.
inline constexpr size_t kQcow2FixedHeaderBytes = 72;

/// The big-endian number of `size` bytes at `at` in `bytes`, as qcow2 stores its fields; the
/// caller makes sure they are there.
uint64_t qcow2Field(std::string_view bytes, size_t at, size_t size);

/// How many bytes of a file's start qcow2HeaderRefusal needs: the longest header it reads.
inline constexpr size_t kQcow2HeaderBytes = 112;

/// Why the qcow2 header at the start of `head` (the first bytes of a file of `fileSize` bytes)
/// is no header of a base image that stands alone, or "" when it is one: the magic, version 2
/// or 3, no backing file, not encrypted, a known cluster size, no external data file, no
/// incompatible feature this program does not know, not marked corrupt, and a header that fits
/// the file.
std::string qcow2HeaderRefusal(std::string_view head, uint64_t fileSize);

/// What a guest's overlay disk says of itself in its header.
struct Qcow2Facts {
  uint64_t virtualSize = 0;
  uint64_t usedBytes = 0;   ///< what the file takes on the host's disk
  std::string backingFile;  ///< "" when the image has none
};

/// The facts of the qcow2 image at `path`, read from its header without a tool and without
/// blocking (a regular file only; a backing name of at most 1023 bytes); nothing when it is
/// no readable qcow2 image.
std::optional<Qcow2Facts> readQcow2Facts(const std::string& path, int dirfd = AT_FDCWD);

/// One internal snapshot of a guest's disk, from the image's own snapshot table (header fields
/// nb_snapshots and snapshots_offset).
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
