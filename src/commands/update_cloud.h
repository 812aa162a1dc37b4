#pragma once

#include <string>

namespace korvel {

/// Replaces a stopped guest's key copy (and address, when `ipOptional` is not empty) and
/// rebuilds its seed; prints two result lines. Throws FatalError.
void updateCloudVM(const std::string& name, const std::string& pubKeyPath,
                   const std::string& ipOptional);

}  // namespace korvel
