// Child processes are spawned without a shell, because their arguments carry user input.
//
// run() reads the pipe until end of file before it waits: QEMU's daemon mode forks, and the
// launching process returns only once the daemon has let go of the inherited pipe, so end of
// file on the pipe is the sign that the launch is over.
//
// What the caller gave this process is not passed on: a child starts with all signals at their
// defaults and none blocked (an ignored SIGTERM would make QEMU immune to stop), and with only
// descriptors 0 to 2 (a guest would otherwise keep a caller's descriptor for its whole life).
#include "sys/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "sys/fatal_error.h"
#include "sys/fd.h"
#include "sys/signals.h"

namespace korvel {

namespace {

// More than any tool here writes; the rest is read and dropped so the child never blocks.
constexpr size_t kOutputLimit = 1 << 20;

struct ToolPackage {
  const char* tool;
  const char* package;
};
constexpr ToolPackage kPackages[] = {
    {"qemu-img", "qemu-utils"},
    {"qemu-system-x86_64", "qemu-system-x86"},
    {"genisoimage", "genisoimage"},
    {"kill", "procps"},
};

// The two posix_spawn set-up objects, each freed by its own owner.
struct SpawnActions {
  posix_spawn_file_actions_t value;
  SpawnActions() {
    if (int rc = posix_spawn_file_actions_init(&value); rc != 0) fatalErrno("set up", "child", rc);
  }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&value); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};
struct SpawnAttributes {
  posix_spawnattr_t value;
  SpawnAttributes() {
    if (int rc = posix_spawnattr_init(&value); rc != 0) fatalErrno("set up", "child", rc);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&value); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

class SpawnSetup {
 public:
  explicit SpawnSetup(const std::string& tool) : tool_(tool) {
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    check(posix_spawnattr_setflags(&attr_.value, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
    check(posix_spawnattr_setsigdefault(&attr_.value, &all));
    check(posix_spawnattr_setsigmask(&attr_.value, &none));
    check(posix_spawn_file_actions_addopen(&actions_.value, 0, "/dev/null", O_RDONLY, 0));
  }

  // Each of these also ends the set-up: descriptors beyond 2 are closed last.
  void outputTo(int fd) {
    check(posix_spawn_file_actions_adddup2(&actions_.value, fd, 1));
    check(posix_spawn_file_actions_adddup2(&actions_.value, fd, 2));
    check(posix_spawn_file_actions_addclosefrom_np(&actions_.value, 3));
  }
  void outputToNull() {
    check(posix_spawn_file_actions_addopen(&actions_.value, 1, "/dev/null", O_WRONLY, 0));
    check(posix_spawn_file_actions_addopen(&actions_.value, 2, "/dev/null", O_WRONLY, 0));
    check(posix_spawn_file_actions_addclosefrom_np(&actions_.value, 3));
  }

  // Starts the child, which a caught signal then reaches through foreground slot `slot`; 0 or
  // the errno of the failure. Throws nothing once the set-up is made.
  int spawn(const std::vector<std::string>& argv, size_t slot, pid_t& pid) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawnp(&pid, args[0], &actions_.value, &attr_.value, args.data(), environ);
    if (rc == 0) setForegroundChild(slot, pid);
    return rc;
  }

 private:
  void check(int rc) {
    if (rc != 0) fatalErrno("set up", tool_, rc);
  }

  std::string tool_;
  SpawnActions actions_;
  SpawnAttributes attr_;
};

// Reaps the child of foreground slot `slot`, passing on any signal meanwhile.
int reap(size_t slot, pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      status = -1;
      break;
    }
  }
  setForegroundChild(slot, 0);
  return status;
}

// Keeps the first kOutputLimit bytes of what arrives on each pipe and drops the rest, so that no
// child ever blocks on a full pipe; returns when every pipe has reached end of file.
void collectOutput(std::vector<Fd>& ends, std::vector<RunResult>& results) {
  std::vector<pollfd> waiting;
  std::vector<size_t> owner;
  for (size_t i = 0; i < ends.size(); ++i) {
    if (!ends[i].valid()) continue;
    waiting.push_back({ends[i].get(), POLLIN, 0});
    owner.push_back(i);
  }
  char buf[1 << 16];
  while (!waiting.empty()) {
    if (::poll(waiting.data(), waiting.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;  // the children are still reaped; what they wrote so far is kept
    }
    for (size_t k = waiting.size(); k-- > 0;) {
      if (waiting[k].revents == 0) continue;
      ssize_t n = ::read(waiting[k].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        std::string& out = results[owner[k]].output;
        out.append(buf, std::min(static_cast<size_t>(n), kOutputLimit - out.size()));
        continue;
      }
      ends[owner[k]].reset();  // end of file, or a pipe that cannot be read
      waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(k));
      owner.erase(owner.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
}

}  // namespace

bool RunResult::succeeded() const {
  return started && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<RunResult> runTogether(const std::vector<std::vector<std::string>>& argvs) {
  if (argvs.empty() || argvs.size() > kForegroundSlots) {
    fatal("run: " + std::to_string(argvs.size()) + " programs at once");
  }
  std::vector<RunResult> results(argvs.size());
  std::vector<Fd> readEnds;
  std::vector<Fd> writeEnds;
  std::vector<std::unique_ptr<SpawnSetup>> setups;
  for (const std::vector<std::string>& argv : argvs) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) fatalSys("pipe", "for " + argv.at(0));
    readEnds.emplace_back(fds[0]);
    writeEnds.emplace_back(fds[1]);
    setups.push_back(std::make_unique<SpawnSetup>(argv.at(0)));
    setups.back()->outputTo(fds[1]);
  }

  // From the first start on, nothing throws until every started child is reaped.
  std::vector<pid_t> pids(argvs.size(), 0);
  for (size_t i = 0; i < argvs.size(); ++i) {
    results[i].startErrno = setups[i]->spawn(argvs[i], i, pids[i]);
    results[i].started = results[i].startErrno == 0;
    writeEnds[i].reset();
    if (!results[i].started) readEnds[i].reset();
  }
  collectOutput(readEnds, results);
  for (size_t i = 0; i < argvs.size(); ++i) {
    if (results[i].started) results[i].status = reap(i, pids[i]);
  }
  throwIfInterrupted();
  return results;
}

RunResult run(const std::vector<std::string>& argv) { return std::move(runTogether({argv})[0]); }

void runQuiet(const std::vector<std::string>& argv) {
  SpawnSetup setup(argv.at(0));
  setup.outputToNull();
  pid_t pid = 0;
  if (setup.spawn(argv, 0, pid) == 0) reap(0, pid);
  throwIfInterrupted();
}

std::string startFailureLine(const RunResult& result, const std::string& tool) {
  if (result.started) return "";
  if (result.startErrno != ENOENT)
    return tool + ": cannot run: " + std::strerror(result.startErrno);
  std::string line = tool + ": not found on PATH";
  for (const ToolPackage& p : kPackages) {
    if (tool == p.tool) line += std::string(" (Debian package ") + p.package + ")";
  }
  return line;
}

std::string withStartFailure(const std::string& message, const RunResult& result,
                             const std::string& tool) {
  if (result.started) return message;
  bool lineEnded = !message.empty() && message.back() == '\n';
  return message + (lineEnded ? "" : "\n") + startFailureLine(result, tool);
}

}  // namespace korvel
