// Reaching a running guest: the system's OpenSSH client with the guest's own known-hosts file,
// which holds the host keys the host made for the guest (provision/host_keys.h), checked
// strictly. One alias names every guest's keys inside its own file, so that an address changed
// by update-cloud does not count as another host.
//
// ssh and scp replace this process (exec): their exit status, terminal and signals are the
// admin's, as if they had been typed. Under sudo they run as the invoking user, with that
// user's keys and agent: their options and paths are the caller's (sys/invoking_user.h). The
// commands that are root's own (wait --cloud-init, shutdown) offer the invoking user's default
// identities with -i.
#include "commands/reach.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <utility>

#include "commands/guest_process.h"
#include "provision/host_keys.h"
#include "provision/ipv4.h"
#include "provision/yaml_name.h"
#include "store/console_log.h"
#include "store/guest_control.h"
#include "store/guest_lock.h"
#include "store/guest_names.h"
#include "store/liveness.h"
#include "store/os_images.h"
#include "store/run_state.h"
#include "store/state_files.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/fd.h"
#include "sys/file_io.h"
#include "sys/invoking_user.h"
#include "sys/readiness.h"
#include "sys/run.h"
#include "sys/signals.h"
#include "sys/unicode.h"

namespace korvel {

namespace {

using Clock = std::chrono::steady_clock;

// Where the guest listens and as whom to log in.
struct Reach {
  std::string address;  // dotted
  std::string user;
};

Reach reachOf(const std::string& name) {
  if (!entryExists(vmDir(name))) fatal("VM does not exist: " + name);
  std::string ip = readFileTrim(vmIPPath(name));
  if (isMissing(ip) || !ipv4Value(ip)) fatal("VM " + name + " has no address (vm.ip)");
  std::string os = readFileTrim(osNamePath(name));
  std::string user = isMissing(os) ? "" : lookupOS(os).User;
  if (user.empty()) fatal("cannot determine OS for VM");
  return {dottedIPv4(ip), user};
}

// How strictly a guest's host key is checked: against the keys the host made for it, or, for a
// guest made before it had them (until its next update-cloud), the one recorded at first
// contact.
std::string hostKeyChecking(const std::string& name) {
  return hasHostKeys(name) ? "yes" : "accept-new";
}

// Where ssh is to read the guest's known_hosts. ssh passes UserKnownHostsFile through its own
// expansions (%-tokens, ${VAR}, and blanks split it into several files), which no quoting
// escapes: a name beyond letters, digits and "._+-" (a guest made before the name rules) stays
// out of it through a link of root's, named by the guest directory's identity.
std::string knownHostsForSSH(const std::string& name) {
  const std::string path = knownHostsPath(name);
  if (name.find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._+-") ==
      std::string::npos) {
    return path;
  }
  return knownHostsLink(vmDir(name), path);
}

// The options every ssh and scp of a guest gets.
std::vector<std::string> hostKeyOptions(const std::string& name) {
  return {"-o", "UserKnownHostsFile=" + knownHostsForSSH(name),
          "-o", "StrictHostKeyChecking=" + hostKeyChecking(name),
          "-o", std::string("HostKeyAlias=") + kHostKeyAlias,
          "-o", "CheckHostIP=no"};
}

// Under sudo, the invoking user's default identity files, each as -i PATH.
std::vector<std::string> invokingUserIdentities() {
  const char* user = std::getenv("SUDO_USER");
  if (user == nullptr || *user == '\0' || ::geteuid() != 0) return {};
  struct passwd* pw = ::getpwnam(user);
  if (pw == nullptr || pw->pw_dir == nullptr) return {};
  std::vector<std::string> options;
  for (const char* key : {"id_ed25519", "id_ecdsa", "id_ed25519_sk", "id_ecdsa_sk", "id_rsa"}) {
    std::string path = std::string(pw->pw_dir) + "/.ssh/" + key;
    if (pathExists(path)) {
      options.push_back("-i");
      options.push_back(path);
    }
  }
  return options;
}

// Replaces this process with the client `argv`; under sudo, as the invoking user.
[[noreturn]] void execTool(const std::vector<std::string>& argv) {
  if (std::optional<InvokingUser> user = invokingUser()) becomeUser(*user);
  std::fflush(stdout);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  int err = errno;
  RunResult failed;
  failed.startErrno = err;
  fatal(withStartFailure("cannot run " + argv[0], failed, argv[0]));
}

// The admin's own client, `tool` with the guest's host key options: under sudo it runs as the
// invoking user (execTool), who has their own keys and agent; as root, the identities of
// SUDO_USER are offered.
std::vector<std::string> clientArgv(const std::string& tool, const std::string& name) {
  std::vector<std::string> argv = {tool};
  for (const std::string& o : hostKeyOptions(name)) argv.push_back(o);
  if (!invokingUser()) {
    for (const std::string& o : invokingUserIdentities()) argv.push_back(o);
  }
  return argv;
}

std::vector<std::string> sshArgv(const std::string& name) {
  std::vector<std::string> argv = {"ssh"};
  for (const std::string& o : hostKeyOptions(name)) argv.push_back(o);
  for (const std::string& o : invokingUserIdentities()) argv.push_back(o);
  return argv;
}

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

// ssh to the guest as its catalogue user running `command`, with no prompt: the way wait asks.
std::vector<std::string> batchSSHArgv(const std::string& name, const Reach& reach,
                                      const std::string& command) {
  std::vector<std::string> argv = sshArgv(name);
  for (const char* o : {"-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "--"}) argv.push_back(o);
  argv.push_back(reach.user + "@" + reach.address);
  argv.push_back(command);
  return argv;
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
Login tryLogin(const std::string& name, const Reach& reach, Clock::time_point deadline,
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
  Reach reach = reachOf(name);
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

void sshVM(const std::string& name, const std::vector<std::string>& words) {
  Reach reach = reachOf(name);
  requireRunning(name);
  std::vector<std::string> argv = clientArgv("ssh", name);
  // A session to a guest that went away ends within a minute, not at TCP's own timeout.
  for (const char* o : {"-o", "ServerAliveInterval=15", "-o", "ServerAliveCountMax=4"}) {
    argv.push_back(o);
  }
  // ssh's options come first (with the value of those that take one), the command after "--"
  // or from the first word that is no option: `korvel-se ssh web1 uname -a` runs uname.
  size_t i = 0;
  for (; i < words.size() && words[i] != "--" && words[i].size() > 1 && words[i][0] == '-'; ++i) {
    argv.push_back(words[i]);
    bool takesValue =
        words[i].size() == 2 &&
        std::string_view("BbcDEeFIiJLlmOoPpQRSWw").find(words[i][1]) != std::string_view::npos;
    if (takesValue && i + 1 < words.size()) argv.push_back(words[++i]);
  }
  if (i < words.size() && words[i] == "--") ++i;
  argv.push_back("--");
  argv.push_back(reach.user + "@" + reach.address);
  for (; i < words.size(); ++i) argv.push_back(words[i]);
  execTool(argv);
}

void sshConfig(const std::vector<std::string>& names) {
  std::vector<std::string> chosen = names.empty() ? listVMNames() : names;
  // A name asked for that is no guest fails before a word is printed.
  for (const std::string& name : names) {
    if (!entryExists(vmDir(name))) fatal("VM does not exist: " + name);
  }
  std::string out;
  for (const std::string& name : chosen) {
    if (!isHostNameLabel(name)) {
      out += "# " + name + ": not a host name, left out\n";
      continue;
    }
    std::string ip = readFileTrim(vmIPPath(name));
    std::string os = readFileTrim(osNamePath(name));
    std::string user = isMissing(os) ? "" : lookupOS(os).User;
    if (isMissing(ip) || !ipv4Value(ip) || user.empty()) {
      out += "# " + name + ": no address or OS, left out\n";
      continue;
    }
    out += "Host " + name + "\n  HostName " + dottedIPv4(ip) + "\n  User " + user +
           "\n  UserKnownHostsFile " + knownHostsPath(name) + "\n  HostKeyAlias " + kHostKeyAlias +
           "\n  StrictHostKeyChecking " + hostKeyChecking(name) + "\n  CheckHostIP no\n";
  }
  std::fputs(out.c_str(), stdout);
}

void copyVM(const std::vector<std::string>& words) {
  std::vector<std::string> options;
  std::vector<std::string> paths;
  for (const std::string& w : words) (w == "-r" ? options : paths).push_back(w);
  if (paths.size() < 2) fatal("cp needs a source and a destination: korvel-se cp SOURCE... DEST");
  std::string guest;
  std::vector<std::string> mapped;
  for (const std::string& p : paths) {
    size_t colon = p.find(':');
    if (colon == std::string::npos || colon == 0 || p.find('/') < colon) {
      mapped.push_back(p);
      continue;
    }
    std::string name = p.substr(0, colon);
    if (!guest.empty() && name != guest)
      fatal("cp reaches one guest at a time: " + guest + ", " + name);
    guest = name;
    Reach reach = reachOf(name);
    mapped.push_back(reach.user + "@" + reach.address + ":" + p.substr(colon + 1));
  }
  if (guest.empty()) fatal("cp needs a NAME:PATH on one side");
  requireRunning(guest);
  std::vector<std::string> argv = clientArgv("scp", guest);
  for (const std::string& o : options) argv.push_back(o);
  argv.push_back("--");
  for (const std::string& m : mapped) argv.push_back(m);
  execTool(argv);
}

// First the ACPI power button, through QEMU's control socket: it needs no key and no network,
// and every catalogue guest powers off on it. Then, after half the time, `sudo poweroff` over
// ssh, as a guest started by an earlier korvel-se (no control socket) gets at once. Then stop.
int shutdownVM(const std::string& name, int timeoutSeconds, bool force) {
  lockGuest(name);
  Reach reach = reachOf(name);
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
    std::vector<std::string> argv = sshArgv(name);
    for (const char* o : {"-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "--"})
      argv.push_back(o);
    argv.push_back(reach.user + "@" + reach.address);
    argv.push_back("sudo -n poweroff");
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
