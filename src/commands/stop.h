#pragma once

#include <string>

namespace korvel {

/// Signals the guest's QEMU named in its pid file, removes the file and prints "VM stopped:";
/// throws "VM not running (pidfile missing)" when the file cannot be read.
void stopVM(const std::string& name);

}  // namespace korvel
