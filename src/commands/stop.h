#pragma once

#include <string>

namespace korvel {

/// Ends the guest's QEMU named in its pid file (cleanly first unless `force`: see
/// stopGuestProcess), waits until it is gone, removes the file and prints "VM stopped:";
/// throws "VM not running (pidfile missing)" when the file cannot be read, and a message naming
/// the pid when the process outlives the wait.
void stopVM(const std::string& name, int timeoutSeconds, bool force);

}  // namespace korvel
