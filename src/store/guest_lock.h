#pragma once

#include <string>

namespace korvel {

/// Keeps other korvel-se commands off guest `name` until this process exits: an exclusive
/// flock on the guest's lock file (store/lock_files.h), root's alone. When another
/// command holds it, says so in one line on standard error and waits. Does nothing when the
/// guest has no directory (the command then reports that in its own words), and nothing more
/// when this process holds the lock already. Locks taken before stay held: a command on two
/// guests holds both. Throws the system error, or the interruption.
void lockGuest(const std::string& name);

/// lockGuest also when no guest has the name yet: keeps other commands off a name this one is
/// about to give a guest (rename).
void lockGuestName(const std::string& name);

}  // namespace korvel
