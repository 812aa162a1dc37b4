// shutdown: the guest powers itself off (the ACPI power button, then poweroff over ssh) and
// its QEMU exits by itself; stop's way only when that does not happen in time.
#include "commands/shutdown.h"

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "commands/guest_client.h"
#include "commands/guest_process.h"
#include "store/console_log.h"
#include "store/guest_control.h"
#include "store/guest_lock.h"
#include "store/guest_names.h"
#include "store/liveness.h"
#include "store/tool_failure.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/run.h"
#include "sys/unicode.h"

namespace korvel {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// First the ACPI power button, through QEMU's control socket: it needs no key and no network,
// and every catalogue guest powers off on it. Then, after half the time, `sudo poweroff` over
// ssh, as a guest started by an earlier korvel-se (no control socket) gets at once. Then stop.
int shutdownVM(const std::string& name, int timeoutSeconds, bool force) {
  lockGuest(name);
  GuestReach reach = guestReach(name);
  if (!vmRunning(name)) fatal("VM not running (pidfile missing)");
  const std::string pidPath = pidFile(name);
  if (!force) {
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    std::string notAsked = requestPowerDown(name);
    if (notAsked.empty()) {
      if (awaitGuestExit(pidPath, Clock::now() + std::chrono::seconds(timeoutSeconds) / 2)) {
        forgetGuestProcess(pidPath);
        std::printf("VM shut down: %s (ACPI power button)\n", name.c_str());
        return 0;
      }
    } else if (notAsked != kNoControlSocket) {
      std::fprintf(stderr, "korvel-se: VM %s got no ACPI power-down request (%s)\n", name.c_str(),
                   notAsked.c_str());
      std::fflush(stderr);
    }
    std::vector<std::string> argv = batchSSHArgv(name, reach, "sudo -n poweroff");
    auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now());
    RunResult asked =
        run(argv, std::clamp(left, std::chrono::seconds(1), std::chrono::seconds(30)));
    // ssh ends with 255 also when poweroff cuts the connection ("closed by remote host"); any
    // other 255 is ssh's own failure (no route, a refused key, a changed host key), said at once
    // rather than waited out, unless the power button may still act.
    std::string sshFailure;
    if (asked.started && WIFEXITED(asked.waitStatus) && WEXITSTATUS(asked.waitStatus) == 255 &&
        asked.output.find("closed by remote host") == std::string::npos) {
      std::vector<std::string> lines = lastLines(asked.output, 1, true);
      sshFailure = "ssh: " + (lines.empty() ? std::string("exit status 255")
                                            : showableOnTerminal(lines.back()));
    }
    bool waiting = notAsked.empty() || (asked.started && sshFailure.empty());
    if (waiting && awaitGuestExit(pidPath, deadline)) {
      forgetGuestProcess(pidPath);
      std::printf("VM shut down: %s (%s)\n", name.c_str(),
                  asked.started && sshFailure.empty() ? "poweroff over SSH" : "ACPI power button");
      return 0;
    }
    std::string why = !asked.started && !notAsked.empty() ? startFailureLine(asked, "ssh")
                      : !waiting
                          ? sshFailure
                          : "it did not power off within " + std::to_string(timeoutSeconds) + " s";
    std::fprintf(stderr, "VM %s could not be shut down from inside (%s); stopping it\n",
                 name.c_str(), why.c_str());
    std::fflush(stderr);
  }
  if (!endGuestProcess(pidPath)) fatal("VM not running (pidfile missing)");
  std::printf("VM stopped: %s\n", name.c_str());
  return force ? 0 : kShutdownForced;
}

int shutdownAllVMs(int timeoutSeconds) {
  std::vector<std::string> running;
  for (const std::string& name : listVMNames()) {
    if (vmRunning(name)) running.push_back(name);
  }
  if (running.empty()) {
    std::printf("No VMs running.\n");
    return 0;
  }
  const std::string self = ownExecutable();
  // Each shutdown ends within its timeout and stop's wait (kStopWaitSeconds), which the reserve
  // keeps for it; SIGTERM comes after that, SIGKILL 5 s later. A guest past the first
  // kForegroundSlots starts as a slot frees, with the time that is left for powering off.
  std::vector<std::vector<std::string>> argvs;
  for (const std::string& name : running) {
    argvs.push_back({self, "shutdown", "--timeout", kSecondsLeft, "--", name});
  }
  const std::chrono::seconds reserve(kStopWaitSeconds + 5);
  std::vector<RunResult> results =
      runAll(argvs, std::chrono::seconds(timeoutSeconds) + reserve, reserve);
  int failed = 0;
  for (size_t k = 0; k < results.size(); ++k) {
    std::fputs(results[k].output.c_str(), stdout);
    if (!results[k].output.empty() && results[k].output.back() != '\n') std::fputc('\n', stdout);
    bool forced = results[k].started && WIFEXITED(results[k].waitStatus) &&
                  WEXITSTATUS(results[k].waitStatus) == kShutdownForced;
    if (!results[k].succeeded() && !forced) {
      ++failed;
      std::printf("VM %s may still run: its shutdown %s\n", running[k].c_str(),
                  !results[k].started && results[k].timedOut ? "never started: the time was up"
                  : results[k].timedOut                      ? "did not end in time"
                                                             : "failed");
    }
  }
  std::fflush(stdout);
  return failed > 0 ? 1 : 0;
}

}  // namespace korvel
