// Child processes are spawned without a shell, because their arguments carry user input.
//
// run() reads the pipe until end of file before it waits: QEMU's daemon mode forks, and the
// launching process returns only once the daemon has let go of the inherited pipe, so end of
// file on the pipe is the sign that the launch is over.
//
// What the caller gave this process is not passed on: a child starts with no signal blocked and
// with only descriptors 0 to 2 (a guest would otherwise keep a caller's descriptor for its
// whole life); QEMU starts with every signal at its default (an ignored SIGTERM would make it
// immune to stop), a tool with those the caller ignored still ignored, as the program keeps
// them.
#include "sys/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "sys/fatal_error.h"
#include "sys/fd.h"
#include "sys/signals.h"

namespace korvel {

namespace {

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
  explicit SpawnSetup(const std::string& tool,
                      ChildSignals signals = ChildSignals::kCallersIgnoredKept)
      : tool_(tool) {
    sigset_t reset;
    sigset_t none;
    sigfillset(&reset);
    sigemptyset(&none);
    if (signals == ChildSignals::kCallersIgnoredKept) {
      for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        if (callerIgnored(sig)) sigdelset(&reset, sig);
      }
    }
    check(posix_spawnattr_setflags(&attr_.value, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
    check(posix_spawnattr_setsigdefault(&attr_.value, &reset));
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

using Clock = std::chrono::steady_clock;

// Waits for child `pid` to exit until `deadline` (none when nullopt); false when it did not.
// The child is ours and unreaped, so its number cannot pass to another process meanwhile.
bool awaitExit(pid_t pid, std::optional<Clock::time_point> deadline) {
  if (!deadline) return true;
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd.valid()) return true;  // no pidfds: the blocking wait is all there is
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{pidfd.get(), POLLIN, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(std::min<long>(left.count(), 1000)));
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
  }
}

// Reaps the child of foreground slot `slot`, passing on any signal meanwhile; a child still
// running at `deadline` is killed first and `timedOut` set.
int reap(size_t slot, pid_t pid, std::optional<Clock::time_point> deadline, bool& timedOut) {
  if (!awaitExit(pid, deadline)) {
    ::kill(pid, SIGKILL);
    timedOut = true;
  }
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

// Keeps the first kRunOutputLimit bytes of what arrives on each pipe and drops the rest (saying
// so in outputCut), so that no child ever blocks on a full pipe; returns when every pipe has
// reached end of file, or at `deadline`, when the children still writing are killed.
void collectOutput(std::vector<Fd>& ends, std::vector<RunResult>& results,
                   const std::vector<pid_t>& pids, std::optional<Clock::time_point> deadline) {
  std::vector<pollfd> waiting;
  std::vector<size_t> owner;
  for (size_t i = 0; i < ends.size(); ++i) {
    if (!ends[i].valid()) continue;
    waiting.push_back({ends[i].get(), POLLIN, 0});
    owner.push_back(i);
  }
  char buf[1 << 16];
  while (!waiting.empty()) {
    int timeout = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      timeout = static_cast<int>(std::clamp<long>(left.count(), 0, 1000));
    }
    int ready = ::poll(waiting.data(), waiting.size(), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;  // the children are still reaped; what they wrote so far is kept
    }
    if (ready == 0 && deadline && Clock::now() >= *deadline) {
      for (size_t i : owner) {
        ::kill(pids[i], SIGKILL);
        results[i].timedOut = true;
        ends[i].reset();
      }
      return;
    }
    for (size_t k = waiting.size(); k-- > 0;) {
      if (waiting[k].revents == 0) continue;
      ssize_t n = ::read(waiting[k].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        RunResult& result = results[owner[k]];
        size_t keep = std::min(static_cast<size_t>(n), kRunOutputLimit - result.output.size());
        result.output.append(buf, keep);
        if (keep < static_cast<size_t>(n)) result.outputCut = true;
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
  return started && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
}

std::vector<RunResult> runTogether(const std::vector<std::vector<std::string>>& argvs,
                                   std::chrono::seconds limit, ChildSignals signals) {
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
    setups.push_back(std::make_unique<SpawnSetup>(argv.at(0), signals));
    setups.back()->outputTo(fds[1]);
  }

  // From the first start on, nothing throws until every started child is reaped.
  std::vector<pid_t> pids(argvs.size(), 0);
  std::optional<Clock::time_point> deadline;
  if (limit.count() > 0) deadline = Clock::now() + limit;
  for (size_t i = 0; i < argvs.size(); ++i) {
    results[i].startErrno = setups[i]->spawn(argvs[i], i, pids[i]);
    results[i].started = results[i].startErrno == 0;
    writeEnds[i].reset();
    if (!results[i].started) readEnds[i].reset();
  }
  collectOutput(readEnds, results, pids, deadline);
  for (size_t i = 0; i < argvs.size(); ++i) {
    if (results[i].started) results[i].waitStatus = reap(i, pids[i], deadline, results[i].timedOut);
  }
  throwIfInterrupted();
  return results;
}

namespace {

// One child of runAll: its pipe's read end until end of file, its pidfd until it exits.
struct Running {
  size_t index;
  pid_t pid;
  Fd output;
  Fd pidfd;
};

void appendOutput(RunResult& result, const char* data, size_t size) {
  size_t keep = std::min(size, kRunOutputLimit - result.output.size());
  result.output.append(data, keep);
  if (keep < size) result.outputCut = true;
}

}  // namespace

std::vector<RunResult> runAll(const std::vector<std::vector<std::string>>& argvs,
                              std::chrono::seconds limit, std::chrono::seconds reserve) {
  std::vector<RunResult> results(argvs.size());
  const auto termAt = Clock::now() + limit;
  const auto killAt = termAt + std::chrono::seconds(5);
  bool termed = false;
  bool killed = false;
  std::vector<Running> running;
  std::vector<size_t> freeSlots;
  for (size_t slot = kForegroundSlots; slot-- > 0;) freeSlots.push_back(slot);
  std::vector<size_t> slotOf(argvs.size(), 0);
  size_t next = 0;
  char buf[1 << 16];
  while (next < argvs.size() || !running.empty()) {
    // Starts as many as there are free slots, unless the time is up.
    while (next < argvs.size() && !freeSlots.empty() && !termed && caughtSignal() == 0) {
      std::vector<std::string> argv = argvs[next];
      auto left = std::chrono::ceil<std::chrono::seconds>(termAt - reserve - Clock::now());
      for (std::string& word : argv) {
        if (word == kSecondsLeft) word = std::to_string(std::max<long long>(left.count(), 1));
      }
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) fatalSys("pipe", "for " + argvs[next].at(0));
      Fd readEnd(fds[0]);
      Fd writeEnd(fds[1]);
      SpawnSetup setup(argvs[next].at(0));
      setup.outputTo(writeEnd.get());
      size_t slot = freeSlots.back();
      pid_t pid = 0;
      results[next].startErrno = setup.spawn(argv, slot, pid);
      results[next].started = results[next].startErrno == 0;
      if (results[next].started) {
        freeSlots.pop_back();
        slotOf[next] = slot;
        Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        running.push_back({next, pid, std::move(readEnd), std::move(pidfd)});
      }
      ++next;
    }
    if (running.empty()) {
      if (termed || caughtSignal() != 0) break;
      continue;
    }
    std::vector<pollfd> fds;
    for (const Running& r : running) {
      fds.push_back({r.output.valid() ? r.output.get() : -1, POLLIN, 0});
      fds.push_back({r.pidfd.valid() ? r.pidfd.get() : -1, POLLIN, 0});
    }
    ::poll(fds.data(), fds.size(), 100);
    for (size_t k = running.size(); k-- > 0;) {
      Running& r = running[k];
      if (r.output.valid() && fds[2 * k].revents != 0) {
        ssize_t n = ::read(r.output.get(), buf, sizeof buf);
        if (n > 0) appendOutput(results[r.index], buf, static_cast<size_t>(n));
        if (n == 0 || (n < 0 && errno != EINTR)) r.output.reset();
      }
      // Done once its output ended and it exited (without a pidfd, the end of the output).
      bool exited = !r.pidfd.valid() || fds[2 * k + 1].revents != 0;
      if (r.output.valid() || !exited) continue;
      int status = 0;
      while (::waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
      }
      results[r.index].waitStatus = status;
      setForegroundChild(slotOf[r.index], 0);
      freeSlots.push_back(slotOf[r.index]);
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(k));
    }
    auto now = Clock::now();
    if (!termed && now >= termAt) {
      termed = true;
      for (const Running& r : running) {
        ::kill(r.pid, SIGTERM);
        results[r.index].timedOut = true;
      }
    }
    if (!killed && now >= killAt) {
      killed = true;
      for (Running& r : running) {
        ::kill(r.pid, SIGKILL);
        r.output.reset();  // a descendant may hold the pipe still
      }
    }
  }
  for (; next < argvs.size(); ++next) results[next].timedOut = true;  // never started
  throwIfInterrupted();
  return results;
}

std::string ownExecutable() {
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  if (n < 0) fatalSys("read the link", "/proc/self/exe");
  if (static_cast<size_t>(n) == sizeof path)
    fatalErrno("read the link", "/proc/self/exe", ENAMETOOLONG);
  return std::string(path, static_cast<size_t>(n));
}

RunResult run(const std::vector<std::string>& argv, std::chrono::seconds limit,
              ChildSignals signals) {
  return std::move(runTogether({argv}, limit, signals)[0]);
}

RunResult runQuiet(const std::vector<std::string>& argv) {
  SpawnSetup setup(argv.at(0));
  setup.outputToNull();
  pid_t pid = 0;
  RunResult result;
  result.startErrno = setup.spawn(argv, 0, pid);
  result.started = result.startErrno == 0;
  if (result.started) result.waitStatus = reap(0, pid, std::nullopt, result.timedOut);
  throwIfInterrupted();
  return result;
}

}  // namespace korvel
