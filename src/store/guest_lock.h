#pragma once

#include <string>

namespace korvel {

/// Keeps other korvel-se commands off guest `name` until this process exits: an exclusive
/// flock on the guest's directory itself, so the directory holds no extra file. When another
/// command holds it, says so in one line on standard error and waits. Does nothing when the
/// guest has no directory (the command then reports that in its own words), and nothing more
/// when this process holds the lock already. Throws the system error, or the interruption.
void lockGuest(const std::string& name);

}  // namespace korvel
