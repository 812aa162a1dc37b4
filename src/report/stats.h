#pragma once

#include <string>
#include <vector>

namespace korvel {

/// The stats command: for each guest named (every running guest when none is), what its QEMU
/// uses: CPU (over a quarter of a second, 100% being one CPU, and in seconds so far), resident
/// memory, the disk's allocated and virtual size, and the time since it started; a stopped
/// guest named shows as stopped. A box table, or with `asJSON` one document
/// (doc/stats.schema.json). With `watchSeconds` > 0, samples again every so many seconds until
/// interrupted, redrawn in place on a terminal. Reads are bounded and never wait on a guest.
/// Returns the exit status.
int statsCommand(const std::vector<std::string>& names, bool asJSON, int watchSeconds);

}  // namespace korvel
