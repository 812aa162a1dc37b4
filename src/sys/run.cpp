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
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sys/fatal_error.h"
#include "sys/fd.h"
#include "sys/file_io.h"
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

  void outputTo(int fd) {
    check(posix_spawn_file_actions_adddup2(&actions_.value, fd, 1));
    check(posix_spawn_file_actions_adddup2(&actions_.value, fd, 2));
  }
  void outputToNull() {
    check(posix_spawn_file_actions_addopen(&actions_.value, 1, "/dev/null", O_WRONLY, 0));
    check(posix_spawn_file_actions_addopen(&actions_.value, 2, "/dev/null", O_WRONLY, 0));
  }

  // Starts the child; 0 or the errno of the failure.
  int spawn(const std::vector<std::string>& argv, pid_t& pid) {
    check(posix_spawn_file_actions_addclosefrom_np(&actions_.value, 3));
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawnp(&pid, args[0], &actions_.value, &attr_.value, args.data(), environ);
    if (rc == 0) setForegroundChild(pid);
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

// Reaps the child, passing on any signal meanwhile; then a caught signal ends the command.
int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      status = -1;
      break;
    }
  }
  setForegroundChild(0);
  throwIfInterrupted();
  return status;
}

}  // namespace

bool RunResult::succeeded() const {
  return started && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

RunResult run(const std::vector<std::string>& argv) {
  RunResult result;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) fatalSys("pipe", "for " + argv.at(0));
  Fd readEnd(fds[0]);
  Fd writeEnd(fds[1]);

  SpawnSetup setup(argv.at(0));
  setup.outputTo(writeEnd.get());
  pid_t pid = 0;
  result.startErrno = setup.spawn(argv, pid);
  writeEnd.reset();
  if (result.startErrno != 0) return result;
  result.started = true;

  std::string dropped;
  if (readInto(readEnd.get(), result.output, kOutputLimit) == ReadEnd::kLimit) {
    while (readInto(readEnd.get(), dropped, 1 << 16) == ReadEnd::kLimit) dropped.clear();
  }
  result.status = reap(pid);
  return result;
}

void runQuiet(const std::vector<std::string>& argv) {
  SpawnSetup setup(argv.at(0));
  setup.outputToNull();
  pid_t pid = 0;
  if (setup.spawn(argv, pid) == 0) reap(pid);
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

}  // namespace korvel
