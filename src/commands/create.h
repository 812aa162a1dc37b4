#pragma once

#include <string>

namespace korvel {

/// Creates guest `name`: state files, a 12 GiB qcow2 overlay on the cached base image, and the
/// seed; prints "VM created: ...". Refuses a name whose directory already holds a disk.
/// Throws FatalError; what earlier steps wrote stays.
void createVM(const std::string& name, const std::string& osName, const std::string& pubKeyPath,
              const std::string& staticIP);

}  // namespace korvel
