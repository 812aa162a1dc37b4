#pragma once

#include <string>

namespace korvel {

/// The exit status of a shutdown that had to stop the guest itself.
inline constexpr int kShutdownForced = 3;

/// The shutdown command: asks the running guest to power off (the ACPI power button, then
/// over ssh) and waits for its QEMU to exit by itself, at most `timeoutSeconds` from the start,
/// the requests included; prints "VM shut down: NAME (how)" and returns 0. When the guest does
/// not power off in time, or ssh fails for good with no power button to wait for, stops it as
/// stop does and returns kShutdownForced; with `force`, stops it at once and returns 0.
int shutdownVM(const std::string& name, int timeoutSeconds, bool force);

/// `shutdown --all`, what korvel-se-guests.service does at host shutdown: shuts down every
/// running guest at once, each by a `korvel-se shutdown` of its own with `timeoutSeconds`, and
/// prints every outcome. Ends within `timeoutSeconds` + 20 s; returns 1 when a guest may still
/// run, else 0.
int shutdownAllVMs(int timeoutSeconds);

}  // namespace korvel
