#pragma once

#include <string>
#include <string_view>

namespace korvel {

/// The text that stands for a state file that could not be read.
inline constexpr std::string_view kMissing = "-";

/// The most a state file holds; its values are a few dozen bytes.
inline constexpr size_t kStateFileLimit = 4096;

/// The file's content without surrounding Unicode white space, or "-" when it cannot be read:
/// when it is no regular file (a FIFO, a device; nothing waits for one) or holds more than
/// kStateFileLimit bytes.
std::string readFileTrim(const std::string& path);

/// readFileTrim for `path` relative to the directory open at `dirfd`.
std::string readFileTrimAt(int dirfd, const std::string& path);

/// Replaces the state file `path` whole with `value` without surrounding white space, durably
/// (replaceFile); throws the system error naming the path.
void writeStateFile(const std::string& path, std::string_view value);

/// As writeStateFile, for a write whose failure the command ignores: false when it failed.
bool tryWriteStateFile(const std::string& path, std::string_view value);

/// Whether a value read by readFileTrim stands for a missing one (exactly "-").
bool isMissing(std::string_view value);

}  // namespace korvel
