#pragma once

// Every guest of an OS reads its base image through QEMU, which follows what the qcow2 header
// says: a backing file or an external data file named there would be read by every guest
// through its disk (a host's /etc/shadow, a block device), and a FIFO named there blocks every
// tool that opens it. So the header is judged from its bytes before any tool opens the file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvel {

/// How many bytes of a file's start qcow2HeaderRefusal needs: the longest header it reads.
inline constexpr size_t kQcow2HeaderBytes = 112;

/// Why the qcow2 header at the start of `head` (the first bytes of a file of `fileSize` bytes)
/// is no header of a base image that stands alone, or "" when it is one: the magic, version 2
/// or 3, no backing file, not encrypted, a known cluster size, no external data file, no
/// incompatible feature this program does not know, not marked corrupt, and a header that fits
/// the file.
std::string qcow2HeaderRefusal(std::string_view head, uint64_t fileSize);

}  // namespace korvel
