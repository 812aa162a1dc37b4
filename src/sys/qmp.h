#pragma once

// A client of QEMU's machine protocol (QMP) on a Unix socket: one command per connection,
// every read bounded in size and time, so that a QEMU that hangs or babbles cannot hold a
// command up.

#include <chrono>
#include <string>
#include <string_view>

namespace korvel {

/// The outcome of one QMP command.
struct QMPReply {
  bool reached = false;  ///< QEMU greeted and took the capabilities negotiation
  std::string error;     ///< why it was not reached, or the error QEMU answered; empty when done
  std::string returned;  ///< the reply's "return" member as compact JSON, when done
};

/// The longest line a reply may have.
inline constexpr size_t kQMPLineLimit = size_t{1} << 20;

/// Connects to the QMP socket at `socketPath`, negotiates and runs `command` (its name, with
/// no arguments), all within `limit`. Never throws for what the socket or QEMU does; throws
/// the interruption of a caught signal.
QMPReply qmpExecute(const std::string& socketPath, const std::string& command,
                    std::chrono::milliseconds limit);

/// What one line that QEMU sent is.
enum class QMPLine { kGreeting, kReturn, kError, kEvent, kInvalid };

/// Reads one line of QMP: for kReturn `detail` is the "return" member as compact JSON, for
/// kError the error's description, else empty.
QMPLine readQMPLine(std::string_view line, std::string& detail);

/// The "status" member of a query-status reply's JSON ("running", "paused", "io-error", ...),
/// or "" when there is none.
std::string qmpRunState(std::string_view returned);

}  // namespace korvel
