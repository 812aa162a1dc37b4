// CPU use is the growth of the QEMU's CPU time between two samples, so the first sample of a
// run is taken a quarter of a second before the one shown. A guest in a systemd scope of its
// own is counted by the scope's cgroup (QEMU's threads and any helper), else by its process.
#include "report/stats.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>

#include "provision/guest_record.h"
#include "report/box_table.h"
#include "store/guest_control.h"
#include "store/guest_names.h"
#include "store/liveness.h"
#include "store/qcow2.h"
#include "store/vm_paths.h"
#include "sys/json.h"
#include "sys/process_stats.h"
#include "sys/readiness.h"
#include "sys/signals.h"

namespace korvel {

namespace {

using Clock = std::chrono::steady_clock;
// The least time between the first two looks; the percentage divides by the time measured, not by
// this constant.
constexpr auto kSampleGap = std::chrono::milliseconds(250);

// Without a sample, cpuPercent and disk stay empty too, since look() fills them only for a sampled
// guest.
struct GuestUse {
  std::string name;
  std::optional<ProcessSample> sample;  ///< none: stopped (or gone meanwhile)
  std::optional<double> cpuPercent;
  std::optional<Qcow2Facts> disk;
};

// Folds an unopenable pid file and any non-positive answer into 0, so the caller has one test for
// "not running".
pid_t runningPid(const std::string& name) {
  PidFile file;
  if (!openPidFile(pidFile(name), file)) return 0;
  pid_t pid = lockedGuestPid(file);
  return pid > 0 ? pid : 0;
}

// Looks the pid up anew each time, so a guest restarted between two looks is sampled in its new
// process.
std::optional<ProcessSample> sampleGuest(const std::string& name) {
  pid_t pid = runningPid(name);
  if (pid == 0) return std::nullopt;
  return sampleProcess(pid, guestScopeName(name));
}

// One look at every guest, its CPU use against `before` (taken `gap` earlier).
std::vector<GuestUse> look(const std::vector<std::string>& names,
                           const std::map<std::string, ProcessSample>& before, double gap) {
  std::vector<GuestUse> uses;
  for (const std::string& name : names) {
    GuestUse u{name, sampleGuest(name), std::nullopt, std::nullopt};
    if (u.sample) {
      auto earlier = before.find(name);
      // A guest first seen in this look has nothing to compare with and keeps an empty percentage;
      // the gap test also keeps the division from zero.
      if (earlier != before.end() && gap > 0) {
        double used = u.sample->cpuSeconds - earlier->second.cpuSeconds;
        // With 0.1 s of CPU time used over a 0.25 s gap this gives 40. A restarted guest may count
        // from a lower figure than before, and the clamp turns that negative growth into 0.
        u.cpuPercent = std::max(0.0, 100.0 * used / gap);
      }
      u.disk = readQcow2Facts(diskPath(name));
    }
    uses.push_back(std::move(u));
  }
  return uses;
}

// The unit is chosen before rounding, so a value just under 1 GiB prints as "1024 MiB".
std::string bytesText(uint64_t bytes) {
  constexpr double kMiB = 1 << 20;
  constexpr double kGiB = 1 << 30;
  char buf[32];
  if (static_cast<double>(bytes) >= kGiB) {
    std::snprintf(buf, sizeof buf, "%.1f GiB", static_cast<double>(bytes) / kGiB);
  } else {
    std::snprintf(buf, sizeof buf, "%.0f MiB", static_cast<double>(bytes) / kMiB);
  }
  return buf;
}

// Shows the two largest units and cuts off the rest: 3725 s gives "1 h 2 min", and 90061 s gives
// "1 d 1 h".
std::string durationText(double seconds) {
  auto s = static_cast<long long>(seconds);
  char buf[48];
  if (s >= 86400) {
    std::snprintf(buf, sizeof buf, "%lld d %lld h", s / 86400, s % 86400 / 3600);
  } else if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%lld h %lld min", s / 3600, s % 3600 / 60);
  } else if (s >= 60) {
    std::snprintf(buf, sizeof buf, "%lld min %lld s", s / 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%lld s", s);
  }
  return buf;
}

std::string tableText(const std::vector<GuestUse>& uses) {
  std::vector<std::vector<std::string>> rows;
  for (const GuestUse& u : uses) {
    if (!u.sample) {
      rows.push_back({u.name, "stopped", "-", "-", "-", "-"});
      continue;
    }
    // The dash survives when there is no percentage, as for a guest that started after the
    // previous look.
    char cpu[32] = "-";
    if (u.cpuPercent) std::snprintf(cpu, sizeof cpu, "%.1f%%", *u.cpuPercent);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", u.sample->cpuSeconds);
    rows.push_back(
        {u.name, cpu, seconds, bytesText(u.sample->residentBytes),
         u.disk ? bytesText(u.disk->usedBytes) + " of " + bytesText(u.disk->virtualSize) : "-",
         durationText(u.sample->uptimeSeconds)});
  }
  return boxTableText({"NAME", "CPU", "CPU TIME", "MEMORY", "DISK", "UPTIME"}, rows);
}

// Each guest carries the same keys whether it runs or not, so a reader need not test for their
// presence.
std::string jsonText(const std::vector<GuestUse>& uses) {
  Json guests = Json::array();
  for (const GuestUse& u : uses) {
    Json g = Json::object({{"name", u.name}, {"running", u.sample.has_value()}});
    g["cpu_percent"] = Json(u.cpuPercent);
    g["cpu_seconds"] = u.sample ? Json(u.sample->cpuSeconds) : Json();
    g["memory_bytes"] = u.sample ? Json(u.sample->residentBytes) : Json();
    g["disk_used_bytes"] = u.disk ? Json(u.disk->usedBytes) : Json();
    g["disk_virtual_size"] = u.disk ? Json(u.disk->virtualSize) : Json();
    g["uptime_seconds"] = u.sample ? Json(u.sample->uptimeSeconds) : Json();
    guests.push_back(std::move(g));
  }
  Json doc = Json::object({{"schema", 1}, {"guests", std::move(guests)}});
  return doc.dump() + "\n";
}

}  // namespace

int statsCommand(const std::vector<std::string>& names, bool asJSON, int watchSeconds) {
  for (const std::string& name : names) requireGuest(name);
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  std::map<std::string, ProcessSample> before;
  auto sampled = Clock::now();
  // Replaces the whole map, so a guest that stopped leaves no old sample to be compared with after
  // a restart.
  auto keep = [&before, &sampled](const std::vector<GuestUse>& uses) {
    before.clear();
    for (const GuestUse& u : uses) {
      if (u.sample) before[u.name] = *u.sample;
    }
    sampled = Clock::now();
  };
  std::vector<std::string> chosen = names;
  // The choice is made once, before the loop: while watching, a guest started later is not added,
  // and one that stops stays as a stopped row.
  if (chosen.empty()) {
    for (const std::string& name : listVMNames()) {
      if (vmRunning(name)) chosen.push_back(name);
    }
  }
  // This look is never printed; it only fills `before`, so that the first one shown has a
  // percentage.
  keep(look(chosen, {}, 0));
  pauseUntil(Clock::now() + kSampleGap);
  for (;;) {
    // Must be measured before keep() moves `sampled` forward, or the gap would shrink to almost
    // nothing.
    double gap = std::chrono::duration<double>(Clock::now() - sampled).count();
    std::vector<GuestUse> uses = look(chosen, before, gap);
    keep(uses);
    std::string text = asJSON         ? jsonText(uses)
                       : uses.empty() ? std::string("No VMs running.\n")
                                      : tableText(uses);
    // The codes move the cursor home and clear the screen; piped output stays free of them.
    if (watchSeconds > 0 && terminal) text = "\x1b[H\x1b[2J" + text;
    std::fputs(text.c_str(), stdout);
    // Through a pipe stdout is fully buffered, so without the flush a watching reader would get
    // the rounds late.
    std::fflush(stdout);
    if (watchSeconds <= 0) return 0;
    pauseUntil(Clock::now() + std::chrono::seconds(watchSeconds));
    // While watching, the loop ends only by an exception such as the one thrown here.
    throwIfInterrupted();
  }
}

}  // namespace korvel
