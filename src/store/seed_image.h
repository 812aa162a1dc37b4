#pragma once

// The seed's instance id, read back from seed.iso without a tool: the ISO 9660 primary volume
// descriptor names the root directory, whose record for meta-data (its Rock Ridge name, or the
// ISO name genisoimage gives it) names the file's extent. Three small reads, so that `info` can
// ask it of every guest.

#include <fcntl.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

/// Where a file or directory lies in an ISO 9660 image.
struct ISOExtent {
  uint64_t offset = 0;
  uint32_t size = 0;
};

/// The root directory's extent named by the primary volume descriptor `pvd` (the 2048 bytes
/// of sector 16), or nothing when `pvd` is no such descriptor.
std::optional<ISOExtent> isoRootDirectory(std::string_view pvd);

/// The extent of the file named `name` (its Rock Ridge name, or `isoName` as ISO 9660 has it)
/// among the records of `directory`, or nothing.
std::optional<ISOExtent> isoFindFile(std::string_view directory, std::string_view name,
                                     std::string_view isoName);

/// The instance id that the meta-data text `metaData` gives ("instance-id: ID" on a line of its
/// own), or nothing.
std::optional<std::string> instanceIDFromMetaData(std::string_view metaData);

/// The instance id of the seed image at `path`: read without blocking from a regular file,
/// each piece bounded; nothing when any step finds no answer. `built`, when given, is set to
/// the image's modification time (0 when there is no regular file).
std::optional<std::string> seedInstanceID(const std::string& path, time_t* built = nullptr,
                                          int dirfd = AT_FDCWD);

}  // namespace korvel
