/*
 * Opens the files that locks are taken on and derives their names. They are made on demand and not
 * removed here, so all takers of a key meet on the same file.
 */
#include "store/lock_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "store/guest_control.h"
#include "sys/fatal_error.h"

namespace korvel {

Fd openLockFile(const std::string& key) {
  ensureControlRoot();
  const std::string dir(kLockDir);
  ensureRootDirectory(dir, 0700);
  const std::string path = dir + "/" + key;
  // O_CLOEXEC matters for flock: a child that inherited the descriptor could keep the lock after
  // this process closes its own.
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd.valid()) fatalSys("open", path);
  return fd;
}

std::string guestLockKey(std::string_view name) {
  // FNV-1a: two names that share a hash only share a lock, and wait for each other.
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : name) {
    // Without the cast, a signed char from 0x80 up would spread its sign into the upper bits and
    // give another key.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  char key[32];
  std::snprintf(key, sizeof key, "guest-%016llx", static_cast<unsigned long long>(hash));
  return key;
}

std::string imageLockKey(std::string_view filename) { return "image-" + std::string(filename); }

}  // namespace korvel
