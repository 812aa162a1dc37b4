#pragma once

#include <string>
#include <vector>

namespace korvel {

/// The wait command: returns once the running guest's SSH server sends its banner on port 22,
/// printing "VM ready: NAME (SSH after N s)"; with `cloudInit`, once cloud-init also reports
/// done. Probes at most once a second. Throws at the timeout, saying what was last seen, and at
/// once for a guest that is absent or stopped.
void waitVM(const std::string& name, int timeoutSeconds, bool cloudInit);

/// The ssh command: replaces this process with ssh to the running guest as its catalogue
/// user, `words` up to "--" passed to ssh as options and the words after it as the command.
[[noreturn]] void sshVM(const std::string& name, const std::vector<std::string>& words);

/// The ssh-config command: a Host block per guest named (all when none is) for ~/.ssh/config.
void sshConfig(const std::vector<std::string>& names);

/// The cp command: replaces this process with scp, NAME:PATH on one side naming a running
/// guest; "-r" copies directories.
[[noreturn]] void copyVM(const std::vector<std::string>& words);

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
