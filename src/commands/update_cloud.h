#pragma once

#include <string>

namespace korvel {

/// What update-cloud does with the guest's own user-data.
struct UserDataChange {
  enum class Kind { kKeep, kReplace, kDrop };
  Kind kind = Kind::kKeep;
  std::string source;  // for kReplace: a path, or "-" for standard input
};

/// Replaces a stopped guest's key copy (and address, when `ipOptional` is not empty) and
/// rebuilds its seed; prints two result lines. A `change` of the guest's own user-data is
/// checked before anything is written, and undone when the seed cannot be built. Throws
/// FatalError.
void updateCloudVM(const std::string& name, const std::string& pubKeyPath,
                   const std::string& ipOptional, const UserDataChange& change = {});

}  // namespace korvel
