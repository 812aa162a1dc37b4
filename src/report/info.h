#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace korvel {

/// `when` as UTC in RFC 3339 form, "2026-12-20T14:05:00Z", as info and images show times.
std::string utcTime(time_t when);

/// What a guest's directory says of it: running (a process holds its pid file's lock),
/// stopped, incomplete (no disk or no seed), or absent (no entry in the VM root).
enum class GuestState { kRunning, kStopped, kIncomplete, kAbsent };

/// The state of guest `name`; never fails and never waits.
GuestState guestState(const std::string& name);

/// "running", "stopped", "incomplete" or "absent".
const char* guestStateWord(GuestState state);

/// The status of a guest its QEMU holds paused: from the LSB's range for an application's own.
inline constexpr int kStatusPaused = 150;

/// The status command: prints the state word and returns the LSB status: 0 running, 3 stopped
/// or incomplete, 4 absent; for a running guest that QEMU holds paused, "paused" (and why, on
/// standard error) and kStatusPaused.
/// With `asJSON`, one document {"schema": 1, "name", "state", "paused"} instead
/// (doc/status.schema.json), the status the same.
int statusCommand(const std::string& name, bool asJSON = false);

/// The info command for `names` (every entry of the VM root, in list's order, when empty):
/// a "key: value" block per guest, or with `asJSON` one document of schema 1. A name that is
/// no guest is named on standard error and skipped; the result is then 4, else 0. Without
/// `askQEMU` no running guest's QEMU is asked whether it holds the guest paused (paused: null).
int infoCommand(const std::vector<std::string>& names, bool asJSON, bool askQEMU = true);

}  // namespace korvel
