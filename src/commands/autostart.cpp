/*
 * Keeps autostart marks, one state file per marked guest, and starts the marked guests at boot.
 * Setting a mark works on the file under the guest's lock; listing, showing and starting all go
 * through one sorted scan, so they agree on the order and on which marks are unreadable. The boot
 * run waits for the bridge, then runs this program's own start command for one guest at a time and
 * turns the results into log lines and an exit status.
 */
#include "commands/autostart.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <tuple>
#include <vector>

#include "provision/bridge.h"
#include "provision/guest_record.h"
#include "report/autostart_marks.h"
#include "store/guest_lock.h"
#include "store/guest_names.h"
#include "store/liveness.h"
#include "store/state_files.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"
#include "sys/readiness.h"
#include "sys/run.h"
#include "sys/signals.h"
#include "sys/time_scale.h"

namespace korvel {

namespace {

// Only a bound on the wait: when it runs out, the guests are started without the bridge.
constexpr auto kBridgeWait = std::chrono::seconds(120);
// A start that takes longer than this is ended and counted as failed.
constexpr auto kStartLimit = std::chrono::seconds(180);

// The file's presence makes the mark, not its content: a mark that does not parse keeps its guest
// in the list with the default order and delay, and `readable` false.
std::vector<MarkedGuest> markedGuests() {
  std::vector<MarkedGuest> marked;
  for (const std::string& name : listVMNames()) {
    const std::string text = readFileTrim(autostartPath(name));
    // Text that reads as missing does not settle it: the guest is skipped only when there is no
    // directory entry either.
    if (isMissing(text) && !entryExists(autostartPath(name))) continue;
    std::optional<AutostartMark> mark = parseAutostartMark(text);
    marked.push_back({name, mark.value_or(AutostartMark{}), mark.has_value()});
  }
  // The name breaks ties, so the sequence is the same at each boot: web at order 1, db at order 1
  // and zed at order 0 start as zed, db, web.
  std::stable_sort(marked.begin(), marked.end(), [](const MarkedGuest& a, const MarkedGuest& b) {
    return std::tie(a.mark.order, a.name) < std::tie(b.mark.order, b.name);
  });
  return marked;
}

// Sleeps `duration`, waking for a caught signal, which then ends the command.
void pause(std::chrono::steady_clock::duration duration) {
  pauseUntil(std::chrono::steady_clock::now() + duration);
  throwIfInterrupted();
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // Output to a pipe is block buffered; without the flush a line could show up long after the
  // start it tells of.
  std::fflush(stdout);
}

// Each line of `output`, prefixed, as the journal shows one entry a line.
void sayEach(const std::string& prefix, const std::string& output) {
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    // Empty lines are dropped, and a last line needs no newline: "a\n\nb" gives two entries, a and
    // b.
    if (end > at) say(prefix + output.substr(at, end - at));
    at = end + 1;
  }
}

}  // namespace

void setAutostart(const std::string& name, bool on, const AutostartMark& mark) {
  // deleteVM takes the same lock, so the guest cannot be deleted between the check and the write.
  lockGuest(name);
  requireGuest(name);
  if (on) {
    writeStateFile(autostartPath(name), formatAutostartMark(mark));
    std::printf("Autostart on: %s (order %d, delay %d s)\n", name.c_str(), mark.order, mark.delay);
    return;
  }
  // A mark that is not there counts as removed, so turning autostart off twice succeeds.
  if (::unlink(autostartPath(name).c_str()) != 0 && errno != ENOENT) {
    fatalSys("remove", autostartPath(name));
  }
  std::printf("Autostart off: %s\n", name.c_str());
}

void listAutostart(bool asJSON) { showAutostartMarks(markedGuests(), asJSON); }

void showAutostart(const std::string& name) {
  requireGuest(name);
  for (const MarkedGuest& m : markedGuests()) {
    if (m.name != name) continue;
    if (!m.readable) {
      std::printf("%s: marked for autostart, but its mark cannot be read\n", name.c_str());
    } else {
      std::printf("%s: marked for autostart, order %d, delay %d s\n", name.c_str(), m.mark.order,
                  m.mark.delay);
    }
    return;
  }
  std::printf("%s: not marked for autostart\n", name.c_str());
}

int startMarkedGuests() {
  // Taken once, before the wait: marks changed while this runs do not count.
  std::vector<MarkedGuest> marked = markedGuests();
  if (marked.empty()) {
    say("autostart: no VMs are marked for autostart");
    return 0;
  }
  // The steady clock keeps the wait's length when the system time is set during boot.
  auto bridgeDeadline = std::chrono::steady_clock::now() + scaledBound(kBridgeWait);
  if (!bridgeExists()) {
    say("autostart: waiting for " + std::string(bridgeName) + " (at most " +
        std::to_string(kBridgeWait.count()) + " s)");
  }
  while (!bridgeExists() && std::chrono::steady_clock::now() < bridgeDeadline) {
    pause(std::chrono::milliseconds(500));
  }
  if (!bridgeExists()) {
    say("autostart: " + std::string(bridgeName) + " did not appear within " +
        std::to_string(kBridgeWait.count()) + " s; starting the VMs all the same");
  }
  const std::string self = ownExecutable();
  int failed = 0;
  for (size_t i = 0; i < marked.size(); ++i) {
    const MarkedGuest& m = marked[i];
    const std::string prefix = "autostart: " + m.name + ": ";
    if (!m.readable) {
      say(prefix + "unreadable mark " + autostartPath(m.name) + "; starting it at order " +
          std::to_string(m.mark.order));
    }
    if (vmRunning(m.name)) {
      say(prefix + "already running");
      continue;
    }
    RunResult started = run({self, "start", m.name}, kStartLimit);
    // Comes before the result is judged, so that a signal ends the whole run and is not logged as
    // one guest's failure.
    throwIfInterrupted();
    sayEach(prefix, started.output);
    if (!started.succeeded()) {
      ++failed;
      say(prefix + (started.timedOut
                        ? "start did not end within " + std::to_string(kStartLimit.count()) + " s"
                        : "failed to start"));
      continue;
    }
    // The delay follows a successful start only, and never the last guest. With delays A 30, B 20,
    // C 10 and B failing, the run waits 30 s after A and not again.
    if (m.mark.delay > 0 && i + 1 < marked.size()) {
      say(prefix + "waiting " + std::to_string(m.mark.delay) + " s before the next VM");
      pause(std::chrono::seconds(m.mark.delay));
    }
  }
  // Guests found already running count as running: one of those, one started and one failed give
  // "2 of 3", and the status is 1.
  say("autostart: " + std::to_string(marked.size() - static_cast<size_t>(failed)) + " of " +
      std::to_string(marked.size()) + " marked VMs running");
  return failed > 0 ? 1 : 0;
}

}  // namespace korvel
