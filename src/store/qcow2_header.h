#pragma once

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

namespace korvel {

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

/// The virtual size and the backing file's offset and length that the qcow2 header `head`
/// gives, or nothing when `head` is no qcow2 header.
std::optional<Qcow2Facts> qcow2Size(std::string_view head, uint64_t& backingOffset,
                                    uint32_t& backingLength);

/// The facts of the qcow2 image at `path`, read from its header without a tool and without
/// blocking (a regular file only; a backing name of at most 1023 bytes); nothing when it is
/// no readable qcow2 image.
std::optional<Qcow2Facts> readQcow2Facts(const std::string& path, int dirfd = AT_FDCWD);

}  // namespace korvel
