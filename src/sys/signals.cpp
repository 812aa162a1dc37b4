// A signal that ends the command must not end it in the middle: the staging directory, the
// download's part file and the running child all need their owner to clean up. The handler only
// records the signal and passes it on to the child; the waits of the program return on EINTR,
// see the record and unwind through a FatalError like any other failure.
#include "sys/signals.h"

#include <signal.h>

#include <cerrno>

#include "sys/fatal_error.h"

namespace korvel {

namespace {

volatile sig_atomic_t caught = 0;
// The signals of callerIgnored, one bit each (bit n for signal n).
unsigned long inheritedIgnored = 0;
volatile sig_atomic_t foreground[kForegroundSlots] = {};

void onSignal(int sig) {
  if (caught == 0) caught = sig;
  for (const volatile sig_atomic_t& slot : foreground) {
    auto child = static_cast<pid_t>(slot);
    if (child > 0) ::kill(child, sig);
  }
}

}  // namespace

void installSignalHandling() {
  struct sigaction dflt {};
  dflt.sa_handler = SIG_DFL;
  sigemptyset(&dflt.sa_mask);
  ::sigaction(SIGCHLD, &dflt, nullptr);

  struct sigaction act {};
  act.sa_handler = onSignal;
  sigemptyset(&act.sa_mask);
  act.sa_flags = 0;  // no SA_RESTART: blocking calls return EINTR and the waits look
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction inherited {};
    if (::sigaction(sig, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) {
      inheritedIgnored |= 1UL << sig;
      continue;
    }
    if (sig != SIGQUIT) ::sigaction(sig, &act, nullptr);
  }

  // A caller may have blocked these; the command must see them.
  sigset_t wanted;
  sigemptyset(&wanted);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&wanted, sig);
  ::sigprocmask(SIG_UNBLOCK, &wanted, nullptr);
}

void setForegroundChild(size_t slot, pid_t pid) {
  foreground[slot] = pid;
  // The handler may have run between the child's start and this line.
  if (int sig = caught; sig != 0 && pid > 0) ::kill(pid, sig);
}

int caughtSignal() { return caught; }

bool callerIgnored(int sig) {
  return sig > 0 && sig < 64 && (inheritedIgnored & (1UL << sig)) != 0;
}

void throwIfInterrupted() {
  if (caught != 0) throw FatalError("", 128 + caught);
}

}  // namespace korvel
