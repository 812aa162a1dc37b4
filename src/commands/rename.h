#pragma once

#include <string>

namespace korvel {

/// The rename command: gives the stopped guest `from` the name `to` (which must pass create's
/// name rules and belong to no guest): its directory moves with everything in it, and its seed
/// is rebuilt so that the guest's host name and instance id follow (its host keys stay). Prints
/// "VM renamed: FROM to TO". A rename that fails leaves the guest under its old name, whole.
void renameVM(const std::string& from, const std::string& to);

}  // namespace korvel
