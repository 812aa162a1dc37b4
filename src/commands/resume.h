#pragma once

#include <string>

namespace korvel {

/// The resume command: lets the running guest `name`, which its QEMU holds paused (a full host
/// disk, a pause through the control socket), go on, and prints "VM resumed: NAME". Throws a
/// FatalError when the guest does not run, is not paused, or is held again at once.
void resumeVM(const std::string& name);

}  // namespace korvel
