#pragma once

#include <string>

namespace korvel {

/// A TCP port that was free on 127.0.0.1 at the moment of the call, as the kernel picked it;
/// throws the system error when no socket can be opened.
int findFreePort();

/// Boots guest `name` as a daemonised QEMU on the bridge with a VNC console and prints the four
/// connection lines. Throws FatalError.
void startVM(const std::string& name);

}  // namespace korvel
