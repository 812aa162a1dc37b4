#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "sys/fd.h"

namespace korvel {

/// How readInto stopped.
enum class ReadEnd { kEndOfFile, kLimit, kError };

/// What readInto reads: a regular file ends at the first short read.
enum class Source { kStream, kRegularFile };

/// Appends what `fd` yields to `out`, across interruptions, until end of file, an error (errno
/// set) or until `out` holds `limit` bytes: the read loop for one descriptor (the runner polls
/// its children's pipes and reads each as it becomes ready). From a kRegularFile, a read that
/// returns less than asked counts as the end of the file, as it is for a regular file on
/// Linux: a small file then takes one read instead of two.
ReadEnd readInto(int fd, std::string& out, size_t limit, Source source = Source::kStream);

/// Reads up to `count` bytes of `fd` from offset `at` into `to`, across short reads and
/// interruptions, leaving the file offset alone; returns how many it read, fewer at the end of
/// the file or at an error (errno set).
size_t preadFully(int fd, char* to, size_t count, off_t at);

/// Opens `path` (relative to `dirfd`) for reading without waiting for a FIFO's writer
/// (O_NONBLOCK, which a regular file ignores), `flags` added (O_NOFOLLOW), and fills `st`; an
/// invalid Fd when the open or the stat fails, errno saying why.
Fd openToRead(const std::string& path, struct stat& st, int dirfd = AT_FDCWD, int flags = 0);

/// openToRead for a regular file: an invalid Fd with errno EINVAL for any other kind (a FIFO, a
/// device, a directory), so that no reader blocks on one or reads a device.
Fd openRegularFile(const std::string& path, struct stat& st, int dirfd = AT_FDCWD, int flags = 0);

/// Reads the whole regular file at `path` into `out`, opened without blocking; false (errno
/// set) when it cannot be opened or read, when it is no regular file (EINVAL: a FIFO, a
/// device) and when it holds more than `limit` bytes (EFBIG). A small file takes one read
/// (Source::kRegularFile): `list` reads four per guest.
bool tryReadFile(const std::string& path, std::string& out,
                 size_t limit = std::numeric_limits<size_t>::max() - 1);

/// tryReadFile for `path` relative to the directory open at `dirfd` (AT_FDCWD: the working
/// directory), for readers of many files in one directory.
bool tryReadFileAt(int dirfd, const std::string& path, std::string& out, size_t limit);

/// Writes all of `data` to `fd`, across short writes and interruptions; false (errno set) on
/// an error.
bool writeFully(int fd, std::string_view data);

/// writeFully for a socket: sent with MSG_NOSIGNAL, so that a peer that went away is an error
/// (EPIPE), not a SIGPIPE that ends the program.
bool sendFully(int fd, std::string_view data);

/// Creates or empties `path` and writes `content` whole, without syncing (for scratch files);
/// throws the system error.
void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644);

/// Makes the file written through `fd` at `tmpPath` durable as `path`: syncs it, renames it
/// over `path` and syncs the directory, so after a crash or a power cut `path` holds either
/// its old or its new content. Errors name `path`; `tmpPath` is left for the caller to remove.
void commitFile(int fd, const std::string& tmpPath, const std::string& path);

/// Writes `content` to a temporary file beside `path` and commits it over `path` (see
/// commitFile); throws the system error naming `path`.
void replaceFile(const std::string& path, const std::string& content, mode_t mode = 0644);

/// As replaceFile, but reports a failure only by returning false, for writes whose failure the
/// command ignores.
bool tryReplaceFile(const std::string& path, const std::string& content, mode_t mode = 0644);

/// Syncs the file at `path` and the directory that holds it, for a file that a tool wrote in
/// place; throws the system error.
void syncFileAndDirectory(const std::string& path);

/// Creates `path` and its missing parents with `mode`; an existing directory is fine. Throws
/// "mkdir <dir>: <reason>" naming the first part that could not be made.
void makeDirs(const std::string& path, mode_t mode = 0755);

/// Adds 022 to the process's file-creation mask, so that nothing the program or the tools it
/// runs create is writable by group or others, whatever mask the caller gave.
void narrowFileCreationMask();

/// The process's file-creation mask.
mode_t currentUmask();

/// Removes the file at `path` and syncs its directory; an absent file is fine. Throws the system
/// error.
void removeFileDurably(const std::string& path);

/// The directory part of `path` ("." when it has none, "/" for one right under the root) and
/// the name after its last "/".
std::string directoryOf(const std::string& path);
std::string baseNameOf(const std::string& path);

/// Whether the file system has an entry at `path`, following symbolic links.
bool pathExists(const std::string& path);

/// Whether there is any entry at `path` itself, a dangling symbolic link included.
bool entryExists(const std::string& path);

/// Removes `path` and everything below it without following links, going on past errors.
/// Returns 0, or the errno of the first entry that could not be removed, with that entry's
/// path in `failedPath`.
int removeTree(const std::string& path, std::string* failedPath = nullptr);

/// Copies the regular file `from` (not a link) to `to`, mode 0600, durably (commitFile): a
/// reflink where the file system shares blocks (btrfs, XFS), else the kernel's copy, a piece
/// at a time so that a caught signal is heard (throwIfInterrupted). Throws the system error; a
/// failed copy leaves `to` as it was and a `to`.part behind for the caller to remove.
void copyFileDurably(const std::string& from, const std::string& to);

}  // namespace korvel
