#pragma once

// What a guest's serial console printed since its start (console.log in its directory, which
// QEMU appends to). The guest writes it, so it is read as outside input: from its end, a
// bounded amount, and never through a link, a FIFO or a device.

#include <string>
#include <string_view>
#include <vector>

namespace korvel {

/// How much of the log's end is read at the most.
inline constexpr size_t kConsoleTailBytes = size_t{1} << 20;

/// The last `count` lines of `text`, each without its line end (a line feed, and a carriage
/// return before it); a last line without a line end counts. Where `text` is the end of a
/// longer file (`wholeFile` false), its first line may be cut and is left out.
std::vector<std::string> lastLines(std::string_view text, size_t count, bool wholeFile);

/// The last `count` lines of guest `name`'s console log; empty when it has none or it cannot
/// be read (a link, no regular file).
std::vector<std::string> consoleLogTail(const std::string& name, size_t count);

/// The last of `lines` that holds more than white space, trimmed, control characters shown as
/// "?"; "" when there is none.
std::string lastShownLine(const std::vector<std::string>& lines);

/// lastShownLine of the console log's last screenful.
std::string lastConsoleLine(const std::string& name);

/// Whether `lines` show cloud-init's closing line ("Cloud-init v. 24.1 finished at ..."): its
/// work in this boot is over, so a login it has not let in by now never will be.
bool showsCloudInitFinished(const std::vector<std::string>& lines);

}  // namespace korvel
