#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace korvel {

/// Reads the whole file into `out`; false (errno set) when it cannot be opened or read.
bool tryReadFile(const std::string& path, std::string& out);

/// Returns the whole file; throws the system error ("open <path>: ...", "read <path>: ...").
std::string readFile(const std::string& path);

/// Writes all of `data` to `fd`, across short writes and interruptions; false (errno set) on
/// an error.
bool writeFully(int fd, std::string_view data);

/// Creates or empties `path` and writes `content` whole; throws the system error.
void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644);

/// Writes `content` to a temporary file beside `path` and renames it over `path`, so readers and
/// a crash see either the old or the new content; throws the system error naming `path`.
void replaceFile(const std::string& path, const std::string& content, mode_t mode = 0644);

/// Creates `path` and its missing parents with `mode`; an existing directory is fine. Throws
/// "mkdir <dir>: <reason>" naming the first part that could not be made.
void makeDirs(const std::string& path, mode_t mode = 0755);

/// Whether the file system has an entry at `path`, following symbolic links.
bool pathExists(const std::string& path);

/// Whether there is any entry at `path` itself, a dangling symbolic link included.
bool entryExists(const std::string& path);

/// Removes `path` and everything below it without following links; errors are ignored.
void removeTree(const std::string& path);

}  // namespace korvel
