// wait: ready means the admin can log in. First one connection to port 22 held until sshd's
// banner comes, then logins as an admin would make them, until one is let in.
#include "commands/wait.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "commands/guest_client.h"
#include "commands/guest_process.h"
#include "store/console_log.h"
#include "store/guest_control.h"
#include "store/liveness.h"
#include "store/run_state.h"
#include "store/tool_failure.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/fd.h"
#include "sys/readiness.h"
#include "sys/run.h"
#include "sys/signals.h"
#include "sys/unicode.h"

namespace korvel {

namespace {

using Clock = std::chrono::steady_clock;

// One connection to addr:22 at a time, held until the server's banner comes: a guest under
// emulation on a busy host may take many seconds to send it (OpenSSH starts itself anew for
// every connection), and each connection given up costs the guest more.
class SSHProbe {
 public:
  explicit SSHProbe(std::string address) : address_(std::move(address)) {}

  // Waits on the connection at most until `until`; true once a banner came. `seen` says what
  // the network showed last; a connection that failed or closed is open again after a pause
  // that grows to kProbeBackoffMax.
  bool step(Clock::time_point until) {
    if (!sock_.valid()) {
      if (Clock::now() < next_) {
        pauseUntil(std::min(next_, until));
        return false;
      }
      open();
      if (!sock_.valid()) return false;
    }
    const std::string where = "tcp " + address_ + ":22";
    if (!connected_) {
      if (!awaitWritable(sock_.get(), until, "poll", where)) return false;
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(sock_.get(), SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) return failed(err);
      connected_ = true;
      seen = "connected without a banner";
    }
    if (!awaitReadable(sock_.get(), until, "read", where)) return false;
    char buf[256];
    ssize_t n = ::read(sock_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) return false;
    if (n < 0) return failed(errno);
    banner_.append(buf, static_cast<size_t>(n));
    if (banner_.size() >= 4) {
      if (banner_.compare(0, 4, "SSH-") == 0) return true;
      return closed("connected, but no SSH banner came");
    }
    if (n == 0) return closed("connected, but closed without a banner");
    return false;
  }

  std::string seen = "no answer to the connection";

 private:
  void open() {
    sock_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!sock_.valid()) fatalSys("socket", "tcp " + address_ + ":22");
    connected_ = false;
    banner_.clear();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(22);
    ::inet_pton(AF_INET, address_.c_str(), &sa.sin_addr);
    if (::connect(sock_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 &&
        errno != EINPROGRESS) {
      failed(errno);
    }
  }
  bool failed(int err) {
    return closed(err == ECONNREFUSED ? "refused"
                                      : std::string("no route (") + std::strerror(err) + ")");
  }
  bool closed(const std::string& what) {
    seen = what;
    sock_.reset();
    next_ = Clock::now() + pause_;
    pause_ = std::min(pause_ * 2, kProbeBackoffMax);
    return false;
  }

  static constexpr std::chrono::milliseconds kProbeBackoffMax{5000};
  std::string address_;
  Fd sock_;
  bool connected_ = false;
  std::string banner_;
  Clock::time_point next_{};
  std::chrono::milliseconds pause_{1000};
};

long long secondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
}

// A guest its QEMU holds paused never answers: say so at once rather than at the timeout.
void failIfHeld(const std::string& name) {
  RunState run = guestRunState(name);
  if (run.held()) {
    fatal("VM " + name + " is paused (" + run.status + "): " + run.reason + "\nkorvel-se resume " +
          name + " lets it go on.");
  }
}

// A wait's timeout: `what` happened, and the console's last line when it has one.
[[noreturn]] void failWaiting(const std::string& name, const std::string& what) {
  std::string console = lastConsoleLine(name);
  fatal(what + (console.empty() ? "" : "\nThe console's last line: " + console));
}

// How one login attempt went.
enum class Login { kIn, kNotYet, kNever };

// ssh's own account of a failed login: its last line that says anything.
std::string sshReason(const RunResult& result) {
  std::string said = lastShownLine(lastLines(result.output, 20, true));
  return said.empty() ? "ssh failed without a word (exit status 255)" : said;
}

// One login to the guest as an admin would make it (the pinned host key, no prompt), running
// `true`. Not yet: the network or sshd is not there, or the key is refused while cloud-init is
// still at work (it installs the key tens of seconds after sshd first answers). Never: the
// host key is not the guest's, or cloud-init finished and still refuses the key; `why` then
// holds ssh's reason.
Login tryLogin(const std::string& name, const GuestReach& reach, Clock::time_point deadline,
               std::string& why) {
  std::vector<std::string> argv = batchSSHArgv(name, reach, "true");
  auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now());
  RunResult result = run(argv, std::chrono::seconds(std::clamp<long long>(left.count(), 1, 30)));
  if (!result.started) fatal(withStartFailure("VM " + name + ": cannot log in", result, "ssh"));
  if (result.timedOut) {
    why = "the login did not finish";
    return Login::kNotYet;
  }
  // Any status but ssh's own 255 is the remote command's: the login worked.
  if (!WIFEXITED(result.waitStatus) || WEXITSTATUS(result.waitStatus) != 255) return Login::kIn;
  why = sshReason(result);
  if (result.output.find("Host key verification failed") != std::string::npos ||
      result.output.find("REMOTE HOST IDENTIFICATION HAS CHANGED") != std::string::npos) {
    return Login::kNever;
  }
  if (result.output.find("Permission denied") != std::string::npos &&
      showsCloudInitFinished(consoleLogTail(name, 200))) {
    return Login::kNever;
  }
  return Login::kNotYet;
}

// Seconds since the guest's QEMU started (its pid file's age), or -1 when unknown.
long long secondsSinceStart(const std::string& name) {
  struct stat st {};
  if (::stat(pidFile(name).c_str(), &st) != 0) return -1;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return std::max<long long>(0, now.tv_sec - st.st_mtim.tv_sec);
}

}  // namespace

void waitVM(const std::string& name, int timeoutSeconds, bool cloudInit) {
  auto started = Clock::now();
  GuestReach reach = guestReach(name);
  requireRunning(name);
  auto deadline = started + std::chrono::seconds(timeoutSeconds);
  SSHProbe probe(reach.address);
  // The guest's state is looked at again every second while the probe waits.
  while (!probe.step(std::min(deadline, Clock::now() + std::chrono::seconds(1)))) {
    if (!vmRunning(name)) fatal("VM " + name + " stopped while waiting for it");
    failIfHeld(name);
    if (Clock::now() >= deadline) {
      failWaiting(name, "VM " + name + " did not answer SSH at " + reach.address + ":22 within " +
                            std::to_string(timeoutSeconds) + " s (last seen: " + probe.seen + ")");
    }
  }
  // The banner says sshd runs; ready means the admin can log in.
  std::string why;
  auto pause = std::chrono::milliseconds(1000);
  for (;;) {
    Login login = tryLogin(name, reach, deadline, why);
    if (login == Login::kIn) break;
    if (login == Login::kNever)
      fatal("VM " + name + ": cannot log in at " + reach.address + ": " + why);
    if (!vmRunning(name)) fatal("VM " + name + " stopped while waiting for it");
    if (Clock::now() + pause >= deadline) {
      failWaiting(name, "VM " + name + " answered SSH at " + reach.address +
                            ":22 but did not let a login in within " +
                            std::to_string(timeoutSeconds) + " s (last seen: " + why + ")");
    }
    pauseUntil(Clock::now() + pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(5000));
  }
  long long took = secondsSince(started);
  if (cloudInit) {
    std::vector<std::string> argv = batchSSHArgv(name, reach, "cloud-init status --wait");
    // sshd answers before cloud-init has installed the key: ssh's own failures (255) are
    // tried again, every two seconds, until the deadline.
    RunResult status;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now());
      status = run(argv, std::chrono::seconds(std::max<long long>(left.count(), 1)));
      bool sshFailed =
          status.started && WIFEXITED(status.waitStatus) && WEXITSTATUS(status.waitStatus) == 255;
      if (!sshFailed || Clock::now() + std::chrono::seconds(2) >= deadline) break;
      pauseUntil(Clock::now() + std::chrono::seconds(2));
    }
    if (status.timedOut) {
      fatal("VM " + name + ": cloud-init did not finish within " + std::to_string(timeoutSeconds) +
            " s");
    }
    if (status.output.find("status: done") == std::string::npos) {
      // The guest's bytes: no control character of theirs reaches the admin's terminal.
      std::string shown;
      for (const std::string& line : lastLines(status.output, 50, true)) {
        shown += showableOnTerminal(line) + "\n";
      }
      fatal(withStartFailure("VM " + name + ": cloud-init reports:\n" + shown, status, "ssh"));
    }
  }
  long long sinceStart = secondsSinceStart(name);
  if (sinceStart >= 0) {
    std::printf("VM ready: %s (SSH after %lld s, %lld s after its start)\n", name.c_str(), took,
                sinceStart);
  } else {
    std::printf("VM ready: %s (SSH after %lld s)\n", name.c_str(), took);
  }
}

}  // namespace korvel
