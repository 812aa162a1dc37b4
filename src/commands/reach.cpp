// Reaching a running guest: the system's OpenSSH client with the guest's own known-hosts file,
// so that its host key is recorded at first contact (accept-new) and must match ever after;
// create and update-cloud remove that file whenever they build a new seed, since cloud-init
// then makes new host keys. One alias names every guest's key inside its own file, so that an
// address changed by update-cloud does not count as another host.
//
// ssh and scp replace this process (exec): their exit status, terminal and signals are the
// admin's, as if they had been typed. Under sudo, the invoking user's default identities are
// offered with -i, and an agent reaches ssh through SSH_AUTH_SOCK when sudo keeps it.
#include "commands/reach.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "commands/guest_process.h"
#include "provision/ipv4.h"
#include "provision/yaml_name.h"
#include "store/guest_lock.h"
#include "store/guest_names.h"
#include "store/liveness.h"
#include "store/os_images.h"
#include "store/state_files.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/fd.h"
#include "sys/file_io.h"
#include "sys/readiness.h"
#include "sys/run.h"
#include "sys/signals.h"

namespace korvel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kHostKeyAlias[] = "korvel-se-guest";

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

void requireRunning(const std::string& name) {
  if (!vmRunning(name))
    fatal("VM is not running: " + name + "\n`korvel-se start " + name + "` starts it.");
}

// The options every ssh and scp of a guest gets.
std::vector<std::string> hostKeyOptions(const std::string& name) {
  return {
      "-o", "UserKnownHostsFile=" + knownHostsPath(name), "-o", "StrictHostKeyChecking=accept-new",
      "-o", std::string("HostKeyAlias=") + kHostKeyAlias, "-o", "CheckHostIP=no"};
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

[[noreturn]] void execTool(const std::vector<std::string>& argv) {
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

std::vector<std::string> sshArgv(const std::string& name) {
  std::vector<std::string> argv = {"ssh"};
  for (const std::string& o : hostKeyOptions(name)) argv.push_back(o);
  for (const std::string& o : invokingUserIdentities()) argv.push_back(o);
  return argv;
}

// One probe of addr:22: "" when an SSH banner came, else what was seen.
std::string probeSSH(const std::string& address) {
  Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!sock.valid()) fatalSys("socket", "tcp " + address + ":22");
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(22);
  ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 &&
      errno != EINPROGRESS) {
    return errno == ECONNREFUSED ? "refused"
                                 : std::string("no route (") + std::strerror(errno) + ")";
  }
  pollfd out{sock.get(), POLLOUT, 0};
  if (::poll(&out, 1, 1000) <= 0) return "no answer to the connection";
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len);
  if (err == ECONNREFUSED) return "refused";
  if (err != 0) return std::string("no route (") + std::strerror(err) + ")";
  if (!awaitReadable(sock.get(), Clock::now() + std::chrono::seconds(1), "read",
                     "tcp " + address + ":22")) {
    return "connected without a banner";
  }
  char banner[8] = {};
  ssize_t n = ::read(sock.get(), banner, 4);
  if (n == 4 && std::memcmp(banner, "SSH-", 4) == 0) return "";
  return "connected without a banner";
}

long long secondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
}

}  // namespace

std::string knownHostsPath(const std::string& name) {
  return joinPath({vmDir(name), "known_hosts"});
}

void forgetHostKeys(const std::string& name) { ::unlink(knownHostsPath(name).c_str()); }

void waitVM(const std::string& name, int timeoutSeconds, bool cloudInit) {
  auto started = Clock::now();
  Reach reach = reachOf(name);
  requireRunning(name);
  auto deadline = started + std::chrono::seconds(timeoutSeconds);
  std::string seen;
  for (;;) {
    auto probeStart = Clock::now();
    seen = probeSSH(reach.address);
    if (seen.empty()) break;
    if (!vmRunning(name)) fatal("VM " + name + " stopped while waiting for it");
    if (Clock::now() >= deadline) {
      fatal("VM " + name + " did not answer SSH at " + reach.address + ":22 within " +
            std::to_string(timeoutSeconds) + " s (last seen: " + seen + ")");
    }
    // At most one probe a second; a signal cuts the pause short.
    auto next = probeStart + std::chrono::seconds(1);
    while (Clock::now() < next) {
      throwIfInterrupted();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  long long took = secondsSince(started);
  if (cloudInit) {
    std::vector<std::string> argv = sshArgv(name);
    for (const char* o : {"-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "--"})
      argv.push_back(o);
    argv.push_back(reach.user + "@" + reach.address);
    argv.push_back("cloud-init status --wait");
    // sshd answers before cloud-init has installed the key: ssh's own failures (255) are
    // tried again, every two seconds, until the deadline.
    RunResult status;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now());
      status = run(argv, std::chrono::seconds(std::max<long long>(left.count(), 1)));
      bool sshFailed =
          status.started && WIFEXITED(status.waitStatus) && WEXITSTATUS(status.waitStatus) == 255;
      if (!sshFailed || Clock::now() + std::chrono::seconds(2) >= deadline) break;
      auto next = Clock::now() + std::chrono::seconds(2);
      while (Clock::now() < next) {
        throwIfInterrupted();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (status.timedOut) {
      fatal("VM " + name + ": cloud-init did not finish within " + std::to_string(timeoutSeconds) +
            " s");
    }
    if (status.output.find("status: done") == std::string::npos) {
      fatal(withStartFailure("VM " + name + ": cloud-init reports:\n" + status.output, status,
                             "ssh"));
    }
  }
  std::printf("VM ready: %s (SSH after %lld s)\n", name.c_str(), took);
}

void sshVM(const std::string& name, const std::vector<std::string>& words) {
  Reach reach = reachOf(name);
  requireRunning(name);
  std::vector<std::string> argv = sshArgv(name);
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
           "\n  StrictHostKeyChecking accept-new\n  CheckHostIP no\n";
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
  std::vector<std::string> argv = {"scp"};
  for (const std::string& o : hostKeyOptions(guest)) argv.push_back(o);
  for (const std::string& o : invokingUserIdentities()) argv.push_back(o);
  for (const std::string& o : options) argv.push_back(o);
  argv.push_back("--");
  for (const std::string& m : mapped) argv.push_back(m);
  execTool(argv);
}

void shutdownVM(const std::string& name, int timeoutSeconds, bool force) {
  lockGuest(name);
  Reach reach = reachOf(name);
  if (!vmRunning(name)) fatal("VM not running (pidfile missing)");
  const std::string pidPath = pidFile(name);
  if (!force) {
    std::vector<std::string> argv = sshArgv(name);
    for (const char* o : {"-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "--"})
      argv.push_back(o);
    argv.push_back(reach.user + "@" + reach.address);
    argv.push_back("sudo -n poweroff");
    auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    RunResult asked = run(argv, std::chrono::seconds(std::min(timeoutSeconds, 30)));
    // ssh ends with 255 also when poweroff cuts the connection; only the exit of QEMU tells.
    if (asked.started && awaitGuestExit(pidPath, deadline)) {
      ::unlink(pidPath.c_str());
      std::printf("VM shut down: %s\n", name.c_str());
      return;
    }
    std::string why = !asked.started
                          ? startFailureLine(asked, "ssh")
                          : "it did not power off within " + std::to_string(timeoutSeconds) + " s";
    std::fprintf(stderr, "VM %s could not be shut down from inside (%s); stopping it\n",
                 name.c_str(), why.c_str());
    std::fflush(stderr);
  }
  if (!endGuestProcess(pidPath)) fatal("VM not running (pidfile missing)");
  std::printf("VM stopped: %s\n", name.c_str());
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
  const std::string seconds = std::to_string(timeoutSeconds);
  // Each shutdown ends within its timeout and stop's wait; the margin is for the stop.
  const auto limit = std::chrono::seconds(timeoutSeconds + 20);
  auto deadline = Clock::now() + limit;
  int failed = 0;
  for (size_t first = 0; first < running.size(); first += kForegroundSlots) {
    std::vector<std::vector<std::string>> argvs;
    for (size_t i = first; i < std::min(running.size(), first + kForegroundSlots); ++i) {
      argvs.push_back({self, "shutdown", running[i], "--timeout", seconds});
    }
    auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now());
    std::vector<RunResult> results = runTogether(argvs, std::max(left, std::chrono::seconds(1)));
    for (size_t k = 0; k < results.size(); ++k) {
      std::fputs(results[k].output.c_str(), stdout);
      if (!results[k].output.empty() && results[k].output.back() != '\n') std::fputc('\n', stdout);
      if (!results[k].succeeded()) {
        ++failed;
        std::printf("VM %s may still run: its shutdown %s\n", argvs[k][2].c_str(),
                    results[k].timedOut ? "did not end in time" : "failed");
      }
    }
    std::fflush(stdout);
  }
  return failed > 0 ? 1 : 0;
}

}  // namespace korvel
