#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvel {

/// Prints every entry of the VM root as a row of the guest table, or "No VMs found.".
void listVMs();

}  // namespace korvel
