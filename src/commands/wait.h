#pragma once

#include <string>

namespace korvel {

/// The wait command: returns once the running guest's SSH server sends its banner on port 22,
/// printing "VM ready: NAME (SSH after N s)"; with `cloudInit`, once cloud-init also reports
/// done. Probes at most once a second. Throws at the timeout, saying what was last seen, and at
/// once for a guest that is absent or stopped.
void waitVM(const std::string& name, int timeoutSeconds, bool cloudInit);

}  // namespace korvel
