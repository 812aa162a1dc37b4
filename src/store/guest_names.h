#pragma once

#include <string>
#include <vector>

namespace korvel {

/// The entries of the VM root in ascending byte order; those read before a failure, or none.
std::vector<std::string> listVMNames();

}  // namespace korvel
