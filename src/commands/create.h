#pragma once

#include <string>

#include "store/guest_sizes.h"

namespace korvel {

/// Creates guest `name`: state files, a qcow2 overlay on the cached base image (12 GiB unless
/// `sizes` asks for another), and the seed; prints "VM created: ...". Refuses a name whose
/// directory already holds a disk, and sizes out of bounds before anything is written.
/// With a `userDataSource` (a path, or "-" for standard input), the admin's own user-data is
/// read and checked before anything is written, and kept in the guest's directory.
/// Throws FatalError. Sets `madeDirectory` when it made the guest's directory itself.
void createVM(const std::string& name, const std::string& osName, const std::string& pubKeyPath,
              const std::string& staticIP, const SizeRequest& sizes, bool& madeDirectory,
              const std::string& userDataSource = "");

/// The create command: createVM, then the update-cloud step with the same key and address.
/// When it fails or is interrupted after it made the guest's directory, it removes that
/// directory again and says so after the failure's message; a directory that was there
/// before is left.
void createGuest(const std::string& name, const std::string& osName, const std::string& pubKeyPath,
                 const std::string& staticIP, const SizeRequest& sizes = {},
                 const std::string& userDataSource = "");

}  // namespace korvel
