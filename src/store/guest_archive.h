#pragma once

// The file `export` writes and `import` reads: a POSIX tar (ustar) archive, so that any tar can
// list and unpack it, of a few plain files: manifest.json first (what the guest is, and each
// other member's size and SHA-256), then disk.qcow2 (the guest's disk and its base in one
// image standing alone), pubkey.pub and, when the guest has one, user-data.own. The reader
// takes only those names, each once, as plain files within the archive, before anything of
// theirs is used; a member larger than ustar's octal size field holds is written in the
// base-256 form that GNU tar writes and reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

/// The names an archive may hold.
inline constexpr char kManifestMember[] = "manifest.json";
inline constexpr char kDiskMember[] = "disk.qcow2";
inline constexpr char kKeyMember[] = "pubkey.pub";
inline constexpr char kUserDataMember[] = "user-data.own";

/// A tar block.
inline constexpr size_t kTarBlock = 512;

/// The 512-byte ustar header of a plain file `name` of `size` bytes, mode 0600, modified at
/// `mtime`.
std::string tarHeader(const std::string& name, uint64_t size, int64_t mtime);

/// The zero bytes that pad a member of `size` bytes to whole blocks.
std::string tarPadding(uint64_t size);

/// One member of an archive: its name, its size and where its bytes begin.
struct TarMember {
  std::string name;
  uint64_t size = 0;
  uint64_t offset = 0;
};

/// The member that the 512-byte `block` describes (its offset left 0), nothing for the two
/// zero blocks that end an archive; a block that is no header of a plain file korvel-se takes
/// sets `why`.
std::optional<TarMember> parseTarHeader(std::string_view block, std::string& why);

/// The members of the archive open as `fd` (a regular file of `fileSize` bytes), read header
/// by header: each one a name of the four above, once, manifest.json first, its bytes within
/// the file; at most 8 members. Throws "<context>: <why>".
std::vector<TarMember> readTarMembers(int fd, uint64_t fileSize, const std::string& context);

}  // namespace korvel
