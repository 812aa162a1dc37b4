#pragma once

// A guest's QEMU, started from a login session, belongs to that session: systemd ends it with
// the session (KillUserProcesses=yes) and with SIGTERM at host shutdown before any clean
// shutdown could run. When systemd is the host's init, start moves the new QEMU into a
// transient scope of its own through systemd's D-Bus API (sd-bus of libsystemd, which every
// systemd host has, loaded at run time, on systemd's own socket), ordered before
// korvel-se-guests.service so that at host shutdown that unit shuts the
// guests down before systemd stops their scopes.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace korvel {

/// The unit that starts marked guests at boot and shuts every guest down at host shutdown.
inline constexpr char kGuestsUnit[] = "korvel-se-guests.service";

/// Whether systemd is the init of this host, as sd_booted(3) tells: /run/systemd/system is a
/// directory.
bool systemdBooted();

/// `text` as one unit-name component: bytes other than ASCII letters, digits, ":", "_" and "."
/// (and a leading ".") become "\xNN", as systemd-escape writes them.
std::string escapeUnitNamePart(std::string_view text);

/// The scope a guest's QEMU runs in: "korvel-se-NAME.scope", NAME escaped.
std::string guestScopeName(std::string_view guest);

/// Moves process `pid`, which must be running and stay so, into a new transient scope `unit`
/// in machine.slice, ordered before kGuestsUnit. Returns "" once /proc shows the process in
/// it, else why not (systemd's own words, or that it did not arrive within two seconds).
std::string moveIntoScope(const std::string& unit, pid_t pid, const std::string& description);

}  // namespace korvel
