#pragma once

// Two questions about a guest's process, asked by different commands for different reasons.
//
// - Is anything there? `list`, `update-cloud` and `start` ask whether /proc has an entry named
//   by vm.pid. It is cheap, so list can ask it for every guest, and it errs towards "running",
//   which for update-cloud and start means refusing rather than touching a live guest's files.
// - Is it exactly our QEMU? `stop` and `delete` send a signal, so they must never name the
//   wrong process. QEMU holds a POSIX record lock on its pid file for as long as it runs; only
//   the process that holds that lock and is the one the file names is taken for the guest. No
//   clock is consulted, a reused number holds no lock, and a link at vm.pid is not followed.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "sys/fd.h"

namespace korvel {

/// Whether /proc has an entry named by the pid-file text `pidText`, trimmed.
bool pidTextNamesProcess(std::string_view pidText);

/// Whether the guest's QEMU process exists: its pid file is readable and /proc/<trimmed text>
/// exists. Never fails.
bool vmRunning(std::string_view name);

/// The pid that `pidText` names when it is a plain decimal number above 1 (after trimming),
/// else 0.
pid_t plainPid(std::string_view pidText);

/// The process holding a write lock on the file open at `fd`, 0 when none does (or when the
/// holder cannot be seen from here).
pid_t pidFileLockHolder(int fd);

/// A guest's pid file opened without following a link: the descriptor and the text read
/// through it (at most a few dozen bytes).
struct OpenPidFile {
  Fd fd;
  std::string text;
};

/// Opens and reads `path` with O_NOFOLLOW; false with errno set when that fails (ELOOP for a
/// symbolic link).
bool openPidFile(const std::string& path, OpenPidFile& out);

/// The pid of the guest process that the open pid file names and whose lock it holds, or 0.
pid_t lockedGuestPid(const OpenPidFile& file);

}  // namespace korvel
