#pragma once

// A process started from a login session belongs to that session: systemd ends it with the
// session (KillUserProcesses=yes) and with SIGTERM at host shutdown. When systemd is the
// host's init, a process can be moved into a transient scope of its own through systemd's
// D-Bus API (sd-bus of libsystemd, which every systemd host has, loaded at run time, on
// systemd's own socket), ordered before another unit so that, at shutdown, that unit stops
// before the scope is.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace korvel {

/// Whether systemd is the init of this host, as sd_booted(3) tells: /run/systemd/system is a
/// directory.
bool systemdBooted();

/// `text` as one unit-name component: bytes other than ASCII letters, digits, ":", "_" and "."
/// (and a leading ".") become "\xNN", as systemd-escape writes them.
std::string escapeUnitNamePart(std::string_view text);

/// Moves process `pid`, which must be running and stay so, into a new transient scope `unit`
/// in machine.slice, ordered before the unit `before`. Returns "" once /proc shows the process
/// in it, else why not (systemd's own words, or that it did not arrive within two seconds).
std::string moveIntoScope(const std::string& unit, pid_t pid, const std::string& description,
                          const std::string& before);

}  // namespace korvel
