#pragma once

// Whether a running guest's QEMU is running it or holds it paused, as QEMU's control socket
// says: a full host disk pauses a guest (QEMU's default for a failed write is to stop and
// wait), and nothing but a `cont` on that socket lets it go on. Every question is bounded in
// time: a QEMU that hangs makes the answer unknown, never a wait.

#include <string>
#include <string_view>

namespace korvel {

/// What QEMU said of a guest it runs.
struct RunState {
  bool known = false;  ///< QEMU answered on the control socket
  std::string status;  ///< query-status's word: "running", "paused", "io-error", ...
  std::string reason;  ///< for a guest held paused, why, in words; empty otherwise

  /// Whether QEMU answered and holds the guest (isHeldStatus).
  bool held() const;
};

/// QEMU's run state of guest `name`, asked on its control socket within a second or two; not
/// `known` when it has no socket (started by an earlier version) or QEMU did not answer.
RunState guestRunState(const std::string& name);

/// Whether `status` (a query-status word) leaves the guest unable to go on by itself.
bool isHeldStatus(std::string_view status);

/// Why a guest in `status` is held, in words, given the disks' io-status words from
/// query-block `ioStatuses` (e.g. "nospace"); "" for a status that runs.
std::string heldReason(std::string_view status, std::string_view ioStatuses);

/// The io-status words of query-block's reply `returned` (JSON) that are not "ok", joined by
/// ", "; "" when there are none or the reply is no list.
std::string failedIOStatuses(std::string_view returned);

/// Lets guest `name`'s QEMU go on (`cont`) and returns its run state after; throws a
/// FatalError naming what QEMU said when it cannot.
RunState resumeGuest(const std::string& name);

}  // namespace korvel
