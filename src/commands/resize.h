#pragma once

#include <string>

#include "store/guest_sizes.h"

namespace korvel {

/// The resize command, for a stopped guest: keeps the CPUs and memory asked for and grows the
/// disk (never shrinks it), each checked against its bounds before anything changes; prints
/// what the guest now has. Throws FatalError.
void resizeVM(const std::string& name, const SizeRequest& sizes);

}  // namespace korvel
