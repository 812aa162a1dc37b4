#pragma once

// Whether a guest runs, asked the same way by every command: QEMU holds a POSIX record lock on
// its pid file for as long as it runs, so the guest runs when a process holds that lock. The
// number in the file is not enough: after a host reboot it may name another process, and for a
// QEMU started in another pid namespace it is not the number seen from here. `stop` and
// `delete` signal only the process that holds the lock and is the one the file names. No clock
// is consulted, and a link at vm.pid is not followed.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "sys/fd.h"

namespace korvel {

/// The pid that `pidText` names when it is a plain decimal number above 1 (after trimming),
/// else 0.
pid_t plainPid(std::string_view pidText);

/// What pidFileLockHolder says besides a pid.
inline constexpr pid_t kNoLockHolder = 0;
inline constexpr pid_t kLockUnknown = -1;   ///< no F_GETLK for this file's file system
inline constexpr pid_t kHolderHidden = -2;  ///< held by a process this pid namespace cannot see

/// The process holding a write lock on the file open at `fd`, or one of the three above.
pid_t pidFileLockHolder(int fd);

/// A guest's pid file, opened without following a link: the descriptor and its text (at most a
/// few dozen bytes).
struct PidFile {
  Fd fd;
  std::string text;
};

/// Opens and reads `path` with O_NOFOLLOW and without blocking; false with errno set when that
/// fails (ELOOP for a symbolic link, EINVAL for anything but a regular file).
bool openPidFile(const std::string& path, PidFile& out);

/// openPidFile for `path` relative to the directory open at `dirfd`.
bool openPidFileAt(int dirfd, const std::string& path, PidFile& out);

/// The pid of the guest process that the open pid file names and whose lock it holds, or 0.
pid_t lockedGuestPid(const PidFile& file);

/// Whether the guest's QEMU runs: a process holds the lock on its pid file. Where the kernel
/// cannot tell, whether /proc has the process the file names. Never fails and never waits.
bool vmRunning(std::string_view name);

/// vmRunning for the guest whose directory is open at `dirfd`.
bool vmRunningIn(int dirfd);

}  // namespace korvel
