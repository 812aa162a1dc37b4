#pragma once

#include <string>

namespace korvel {

/// Creates guest `name`: state files, a 12 GiB qcow2 overlay on the cached base image, and the
/// seed; prints "VM created: ...". Refuses a name whose directory already holds a disk.
/// Throws FatalError. Sets `madeDirectory` when it made the guest's directory itself.
void createVM(const std::string& name, const std::string& osName, const std::string& pubKeyPath,
              const std::string& staticIP, bool& madeDirectory);

/// The create command: createVM, then the update-cloud step with the same key and address.
/// When it fails or is interrupted after it made the guest's directory, it removes that
/// directory again and says so after the failure's message; a directory that was there
/// before is left.
void createGuest(const std::string& name, const std::string& osName, const std::string& pubKeyPath,
                 const std::string& staticIP);

}  // namespace korvel
