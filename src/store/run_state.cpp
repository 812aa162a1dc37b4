/*
 * Asks a guest's QEMU over its control socket whether the guest runs, and turns the answer into a
 * status word and a readable reason. Both the plain query and the resume end in the same status
 * question; only an I/O error leads to a second one, about the disks. A query that gets no answer
 * yields an unknown state, while a resume that cannot be carried out is fatal.
 */
#include "store/run_state.h"

#include <chrono>

#include "store/guest_control.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"
#include "sys/json.h"
#include "sys/qmp.h"

namespace korvel {

namespace {

// The limit is given to each command separately, so a guest in io-error, asked twice, can use it
// twice.
constexpr std::chrono::milliseconds kQuestionLimit{2000};

}  // namespace

// An empty word means no answer and so does not count as held; every word but "running" does, even
// one heldReason has no sentence for.
bool isHeldStatus(std::string_view status) { return !status.empty() && status != "running"; }

bool RunState::held() const { return known && isHeldStatus(status); }

std::string heldReason(std::string_view status, std::string_view ioStatuses) {
  if (!isHeldStatus(status)) return "";
  if (status == "io-error") {
    // The words of several disks arrive joined, so this searches instead of comparing: "failed,
    // nospace" still gives the advice to free space.
    if (ioStatuses.find("nospace") != std::string_view::npos) {
      return "a disk write failed: no space left on the host's disk; free some, then resume it";
    }
    return "a disk write failed" +
           (ioStatuses.empty() ? std::string() : " (" + std::string(ioStatuses) + ")");
  }
  if (status == "paused") return "paused through QEMU's control socket";
  if (status == "guest-panicked") return "the guest's kernel panicked";
  if (status == "internal-error") return "QEMU met an internal error running the guest";
  if (status == "suspended") return "the guest suspended itself (ACPI sleep)";
  if (status == "watchdog") return "the guest's watchdog fired";
  return "QEMU holds it in state " + std::string(status);
}

std::string failedIOStatuses(std::string_view returned) {
  std::optional<Json> value = parseJson(returned);
  if (!value) return "";
  std::string out;
  for (const Json& device : value->elements()) {
    const Json* io = device.find("io-status");
    // Devices that report no io-status are passed over. Disks with "ok", "nospace" and "failed"
    // give "nospace, failed".
    if (io == nullptr || !io->isString() || io->string() == "ok") continue;
    out += (out.empty() ? "" : ", ") + io->string();
  }
  return out;
}

namespace {

RunState runStateAt(const std::string& socketPath) {
  RunState state;
  QMPReply reply = qmpExecute(socketPath, "query-status", kQuestionLimit);
  if (!reply.error.empty()) return state;
  state.status = qmpRunState(reply.returned);
  state.known = !state.status.empty();
  if (state.status == "io-error") {
    QMPReply block = qmpExecute(socketPath, "query-block", kQuestionLimit);
    // If the second question fails, the guest is still reported as held, just without the disks'
    // words.
    state.reason =
        heldReason(state.status, block.error.empty() ? failedIOStatuses(block.returned) : "");
  } else {
    state.reason = heldReason(state.status, "");
  }
  return state;
}

}  // namespace

RunState guestRunState(const std::string& name) {
  GuestControl control;
  if (!guestControlOf(vmDir(name), control) || !entryExists(control.qmpSocket)) return {};
  return runStateAt(control.qmpSocket);
}

RunState resumeGuest(const std::string& name) {
  const GuestControl control = guestControl(name);
  if (!entryExists(control.qmpSocket)) {
    fatal("VM " + name +
          " has no control socket (it was started by an earlier korvel-se): it cannot be "
          "resumed; stop and start it");
  }
  QMPReply reply = qmpExecute(control.qmpSocket, "cont", kQuestionLimit);
  if (!reply.error.empty()) fatal("resume " + name + ": " + reply.error);
  // The state is asked afresh because an accepted `cont` does not prove that the guest keeps
  // running: it may be held again, or the state may come back unknown.
  return runStateAt(control.qmpSocket);
}

}  // namespace korvel
