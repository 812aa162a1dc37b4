#pragma once

#include <chrono>
#include <string>

namespace korvel {

/// How long stop and delete wait for a signalled guest process to be gone.
inline constexpr int kStopWaitSeconds = 10;

/// For stop and delete: ends the guest process of the pid file at `pidPath` and removes the
/// file. The process is signalled (SIGTERM, through `kill`) only when it holds the file's lock
/// and is the one the file names, and then waited for; a file naming anything else is stale and
/// only removed. Returns false when there is no pid file to read. Throws, keeping the pid file,
/// when the process is still there after kStopWaitSeconds.
bool endGuestProcess(const std::string& pidPath);

/// Waits until the guest process of the pid file at `pidPath` has exited by itself, at most
/// until `deadline`; true when it has (or there is none), false when it still runs. Sends
/// nothing.
bool awaitGuestExit(const std::string& pidPath, std::chrono::steady_clock::time_point deadline);

/// How long stop and delete give a guest to power off after the ACPI request, unless told.
inline constexpr int kPowerOffSeconds = 60;

/// For stop and delete: ends guest `name`'s QEMU, cleanly where it can. Unless `force`, a guest
/// whose QEMU has a control socket gets the ACPI power button and `timeoutSeconds` to power off
/// by itself (saying on standard error when it did not, or got no request); then, or at once,
/// as endGuestProcess does. Returns false when there is no pid file to read.
bool stopGuestProcess(const std::string& name, int timeoutSeconds, bool force);

/// Removes the pid file at `pidPath` and the control directory of its guest, for a guest
/// whose QEMU has gone.
void forgetGuestProcess(const std::string& pidPath);

/// What requestPowerDown says of a guest whose QEMU has no control socket (one started by an
/// earlier korvel-se, or no QEMU of ours).
inline constexpr char kNoControlSocket[] = "no control socket";

/// Asks the running guest's QEMU to press the ACPI power button (QMP system_powerdown); ""
/// when it took the request, else why not. Waits a few seconds at the most.
std::string requestPowerDown(const std::string& name);

/// For the commands that reach a running guest: throws "VM is not running: NAME" with how to
/// start it, for a guest whose QEMU does not run.
void requireRunning(const std::string& name);

/// For the commands that change a stopped guest's disk: takes the guest's lock and throws "VM
/// does not exist" for a guest without a disk, and a message naming shutdown for a running one.
void lockStoppedGuest(const std::string& name);

}  // namespace korvel
