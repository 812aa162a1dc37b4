#pragma once

// The files the program's locks are taken on. flock needs nothing but a descriptor open for
// reading, so a lock on a file or directory that others can read is a lock any local user can
// hold, keeping a stop, a shutdown or a create waiting for ever. These are root's alone: mode
// 0600 in a directory of root's alone (under the control root, made anew at every boot), opened
// without following a link.

#include <string>
#include <string_view>

#include "sys/fd.h"

namespace korvel {

/// Where the lock files are.
inline constexpr std::string_view kLockDir = "/run/korvel-se/locks";

/// Opens the lock file named `key` (no "/"), creating it; throws the system error.
Fd openLockFile(const std::string& key);

/// The lock file's name for guest `name`: a hash of the name, so that any name fits.
std::string guestLockKey(std::string_view name);

/// The lock file's name for the download of the base image file `filename`.
std::string imageLockKey(std::string_view filename);

}  // namespace korvel
