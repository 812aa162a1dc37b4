/*
 * Runs one QMP command over a fresh non-blocking Unix socket and reports failures in the reply's
 * `error`. qmpExecute connects, expects the greeting, negotiates capabilities and only then sends
 * the command, since QEMU takes no other command before that negotiation. readLine cuts the byte
 * stream into lines, readQMPLine classifies each, and exchange reads on until one is a reply. One
 * deadline and one `pending` buffer serve all these steps.
 */
#include "sys/qmp.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sys/fd.h"
#include "sys/file_io.h"
#include "sys/json.h"
#include "sys/readiness.h"

namespace korvel {

namespace {

using Clock = std::chrono::steady_clock;

// Reads up to the next line feed into `line`, within `deadline`; false with `why` set when the
// socket closed, failed, went silent or sent a line over the limit.
bool readLine(int fd, std::string& pending, std::string& line, Clock::time_point deadline,
              const std::string& path, std::string& why) {
  for (;;) {
    // A single recv may bring several lines, so what follows the line feed stays in `pending` for
    // the next call. Buffered lines are served before the socket is read again.
    if (size_t end = pending.find('\n'); end != std::string::npos) {
      line = pending.substr(0, end);
      pending.erase(0, end + 1);
      return true;
    }
    // Tested before each read, so `pending` never grows beyond the limit by more than one buffer
    // of 8192 bytes.
    if (pending.size() > kQMPLineLimit) {
      why = "QEMU sent a line of more than " + std::to_string(kQMPLineLimit) + " bytes";
      return false;
    }
    if (!awaitReadable(fd, deadline, "poll", path)) {
      why = "QEMU did not answer in time";
      return false;
    }
    char buf[8192];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    // Being told the socket is readable does not guarantee data, so an empty or interrupted read
    // goes back to waiting under the same deadline.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      why = n == 0 ? "QEMU closed the connection" : std::string("read: ") + std::strerror(errno);
      return false;
    }
    pending.append(buf, static_cast<size_t>(n));
  }
}

// Sends `command` and reads lines, passing over events, until its reply.
bool exchange(int fd, std::string& pending, const std::string& command, QMPReply& reply,
              Clock::time_point deadline, const std::string& path) {
  // The compact dump keeps the command on one line, and the line feed ends it.
  if (!sendFully(fd, Json::object({{"execute", command}}).dump(-1) + "\n")) {
    reply.error = std::string("write: ") + std::strerror(errno);
    return false;
  }
  std::string line;
  for (;;) {
    if (!readLine(fd, pending, line, deadline, path, reply.error)) return false;
    std::string detail;
    switch (readQMPLine(line, detail)) {
      case QMPLine::kReturn:
        reply.returned = detail;
        return true;
      case QMPLine::kError:
        reply.error = "QEMU refused " + command + ": " + detail;
        return false;
      case QMPLine::kEvent:
        // Events may arrive at any moment, also between a command and its reply. This continues
        // the outer loop with the next line.
        continue;
      // A second greeting ends up here too, as does a line that is not a JSON object.
      default:
        reply.error = "QEMU answered " + command + " with no reply the protocol knows";
        return false;
    }
  }
}

}  // namespace

QMPLine readQMPLine(std::string_view line, std::string& detail) {
  detail.clear();
  std::optional<Json> message = parseJson(line);
  if (!message || !message->isObject()) return QMPLine::kInvalid;
  if (message->find("QMP") != nullptr) return QMPLine::kGreeting;
  if (const Json* returned = message->find("return")) {
    detail = returned->dump(-1);
    return QMPLine::kReturn;
  }
  if (const Json* error = message->find("error")) {
    const Json* desc = error->find("desc");
    if (desc != nullptr && desc->isString()) detail = desc->string();
    // The caller's message then still has something after its colon.
    if (detail.empty()) detail = "no description";
    return QMPLine::kError;
  }
  if (message->find("event") != nullptr) return QMPLine::kEvent;
  return QMPLine::kInvalid;
}

// Takes the text that QMPReply holds in `returned`: {"status":"paused"} gives "paused". Text that
// does not parse, or a status that is not a string, gives "".
std::string qmpRunState(std::string_view returned) {
  std::optional<Json> value = parseJson(returned);
  const Json* status = value ? value->find("status") : nullptr;
  return status != nullptr && status->isString() ? status->string() : "";
}

QMPReply qmpExecute(const std::string& socketPath, const std::string& command,
                    std::chrono::milliseconds limit) {
  QMPReply reply;
  // A fixed point in time, not a limit for each step: of 2 seconds, a greeting that takes 1.5
  // leaves 0.5 for the negotiation and the command together.
  const auto deadline = Clock::now() + limit;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path exactly as long as sun_path is refused too, because the terminating null copied below
  // needs the last byte.
  if (socketPath.size() >= sizeof addr.sun_path) {
    reply.error = "the socket path is too long";
    return reply;
  }
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock.valid()) {
    reply.error = std::string("socket: ") + std::strerror(errno);
    return reply;
  }
  if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    bool waiting = errno == EAGAIN || errno == EINPROGRESS;
    if (waiting) {
      pollfd out{sock.get(), POLLOUT, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      int err = 0;
      socklen_t len = sizeof err;
      // A negative timeout would make poll wait without end, so a deadline already passed counts
      // as 0.
      if (::poll(&out, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) {
        err = ETIMEDOUT;
      } else {
        ::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len);
      }
      // The failure message below takes its reason from errno, as it does for a connect that fails
      // at once.
      errno = err;
      waiting = err == 0;
    }
    if (!waiting) {
      reply.error = std::string("connect ") + socketPath + ": " + std::strerror(errno);
      return reply;
    }
  }
  std::string pending;
  std::string line;
  std::string detail;
  if (!readLine(sock.get(), pending, line, deadline, socketPath, reply.error)) return reply;
  if (readQMPLine(line, detail) != QMPLine::kGreeting) {
    reply.error = "the socket did not greet as QEMU does";
    return reply;
  }
  if (!exchange(sock.get(), pending, "qmp_capabilities", reply, deadline, socketPath)) {
    return reply;
  }
  // Set before the command is sent, so a caller can tell a QEMU that was never reached from one
  // that refused the command or fell silent after it.
  reply.reached = true;
  // Drops the negotiation's own return value, which would otherwise pass for the command's if that
  // fails.
  reply.returned.clear();
  exchange(sock.get(), pending, command, reply, deadline, socketPath);
  return reply;
}

}  // namespace korvel
