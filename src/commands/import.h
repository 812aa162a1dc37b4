#pragma once

#include <string>

namespace korvel {

/// `import FILE NEW --ip ADDR [--pubkey-path PATH]`: makes guest `name` from the archive
/// `file` that export wrote, as clone makes a guest (a new MAC, the address given, checked as
/// for create, a new seed; the archive's key unless another is given), after every member is
/// checked: the manifest, each member's size and SHA-256, the key, the user-data, and the disk
/// with every check a downloaded image gets. Prints "VM imported: ...". Throws FatalError,
/// leaving no guest.
void importVM(const std::string& file, const std::string& name, const std::string& ip,
              const std::string& pubKeyPath);

}  // namespace korvel
