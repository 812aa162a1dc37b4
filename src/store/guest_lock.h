#pragma once

#include <string>

namespace korvel {

/// Keeps other korvel-se commands off guest `name` until this process exits: an exclusive
/// flock on the guest's lock file (store/lock_files.h), root's alone. When another
/// command holds it, says so in one line on standard error and waits. Does nothing when the
/// guest has no directory (the command then reports that in its own words), and nothing more
/// when this process holds the lock already. Throws the system error, or the interruption.
void lockGuest(const std::string& name);

}  // namespace korvel
