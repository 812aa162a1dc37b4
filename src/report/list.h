#pragma once

#include <string>
#include <vector>

namespace korvel {

/// The entries of the VM root in ascending byte order; those read before a failure, or none.
std::vector<std::string> listVMNames();

/// Prints every entry of the VM root as a row of the guest table, or "No VMs found.".
void listVMs();

}  // namespace korvel
