// The serial console is QEMU's, on a Unix socket in the guest's control directory; QEMU serves
// one connection at a time, so a second client would sit unanswered in the socket's backlog.
// A POSIX lock on a file beside the socket keeps attachments to one and names the process that
// holds it. The console takes no guest lock: stop and shutdown go on while an admin watches.
#include "commands/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "commands/guest_process.h"
#include "provision/guest_record.h"
#include "store/guest_control.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/fd.h"
#include "sys/file_io.h"
#include "sys/signals.h"

namespace korvel {

namespace {

// Holds the console's lock, or names who does.
Fd lockConsole(const std::string& name, const GuestControl& control) {
  const std::string& path = control.consoleLock;
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!fd.valid()) fatalSys("open", path);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd.get(), F_SETLK, &lock) == 0) return fd;
  if (errno != EAGAIN && errno != EACCES) fatalSys("lock", path);
  struct flock holder {};
  holder.l_type = F_WRLCK;
  holder.l_whence = SEEK_SET;
  std::string who = "another korvel-se console";
  if (::fcntl(fd.get(), F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK && holder.l_pid > 0) {
    who += ", process " + std::to_string(holder.l_pid);
  }
  fatal("the console of VM " + name + " is attached already (" + who +
        ")\nDetach it there with Ctrl-] first.");
}

Fd connectConsole(const std::string& name, const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) fatal("console socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) fatalSys("socket", path);
  if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == ENOENT) {
      fatal("VM " + name + " has no console: it was started by an earlier korvel-se\nIt gets " +
            "one at its next start.");
    }
    fatalSys("connect", path);
  }
  return sock;
}

// The terminal in raw mode for as long as this lives; restored however the command ends.
class RawTerminal {
 public:
  explicit RawTerminal(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) fatalSys("tcgetattr", "standard input");
    struct termios raw = saved_;
    ::cfmakeraw(&raw);
    if (::tcsetattr(fd_, TCSANOW, &raw) != 0) fatalSys("tcsetattr", "standard input");
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;
  ~RawTerminal() { ::tcsetattr(fd_, TCSANOW, &saved_); }

 private:
  int fd_;
  struct termios saved_ {};
};

enum class End { kDetached, kClosed, kOutputGone };

// Copies between standard input and output and the console until one of the ends.
End relay(int sock, bool terminal) {
  bool inputOpen = true;
  char buf[4096];
  for (;;) {
    throwIfInterrupted();
    pollfd fds[2] = {{sock, POLLIN, 0}, {inputOpen ? STDIN_FILENO : -1, POLLIN, 0}};
    int ready = ::poll(fds, 2, 100);
    if (ready < 0 && errno != EINTR) fatalSys("poll", "the console");
    if (ready <= 0) continue;
    if (fds[0].revents != 0) {
      ssize_t n = ::read(sock, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return End::kClosed;
      if (!writeFully(STDOUT_FILENO, std::string_view(buf, static_cast<size_t>(n)))) {
        return End::kOutputGone;
      }
    }
    if (fds[1].revents != 0) {
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (terminal) return End::kDetached;  // the terminal hung up
        inputOpen = false;
        continue;
      }
      size_t size = static_cast<size_t>(n);
      const void* escape = terminal ? std::memchr(buf, kConsoleEscape, size) : nullptr;
      if (escape != nullptr) size = static_cast<size_t>(static_cast<const char*>(escape) - buf);
      if (!sendFully(sock, std::string_view(buf, size))) return End::kClosed;
      if (escape != nullptr) return End::kDetached;
    }
  }
}

}  // namespace

void attachConsole(const std::string& name) {
  requireGuest(name);
  requireRunning(name);
  const GuestControl control = guestControl(name);
  Fd lock = lockConsole(name, control);
  Fd sock = connectConsole(name, control.consoleSocket);
  const bool terminal = ::isatty(STDIN_FILENO) == 1;
  // A reader of the output that goes away must end the relay, not the process: the terminal
  // is to be restored first.
  ::signal(SIGPIPE, SIG_IGN);
  End end;
  if (terminal) {
    std::fprintf(stderr, "Connected to the console of VM %s; Ctrl-] detaches.\n", name.c_str());
    std::fflush(stderr);
    RawTerminal raw(STDIN_FILENO);
    end = relay(sock.get(), true);
  } else {
    end = relay(sock.get(), false);
  }
  if (end == End::kClosed) {
    std::fprintf(stderr, "%sThe console of VM %s closed: the guest stopped.\n",
                 terminal ? "\n" : "", name.c_str());
  } else if (end == End::kDetached) {
    std::fprintf(stderr, "\nDetached from the console of VM %s.\n", name.c_str());
  }
}

}  // namespace korvel
