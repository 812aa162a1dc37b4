#include "commands/start.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "provision/bridge.h"
#include "provision/guest_record.h"
#include "provision/ipv4.h"
#include "provision/mac.h"
#include "store/guest_control.h"
#include "store/guest_lock.h"
#include "store/guest_sizes.h"
#include "store/liveness.h"
#include "store/os_images.h"
#include "store/state_files.h"
#include "store/tool_failure.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/fd.h"
#include "sys/file_io.h"
#include "sys/run.h"
#include "sys/systemd_scope.h"

namespace korvel {

namespace {

constexpr int kVNCBasePort = 5900;
constexpr int kLaunchAttempts = 5;
// What QEMU says when the VNC port is taken by the time it binds it.
constexpr char kPortTaken[] = "Failed to find an available port";

// The launch. What anyone on the LAN reaches, the VNC display, leads to the guest's screen
// alone: no defaults (QEMU would put its monitor, a serial and a parallel port on virtual
// consoles of the display, and its monitor runs host commands), the serial port on the
// console's socket and log, QEMU's control on a socket of root's. The seed is read-only.
RunResult launchQEMU(const std::string& name, int vncPort, const std::string& mac,
                     const GuestSizes& sizes, const GuestControl& control) {
  const int vncDisplay = vncPort - kVNCBasePort;
  // Options and their values side by side.
  // clang-format off
  return run({"qemu-system-x86_64",
              "-enable-kvm",
              "-machine", "q35",
              "-cpu", "host",
              "-m", std::to_string(sizes.memoryMiB),
              "-smp", std::to_string(sizes.cpus),
              "-vga", "virtio",
              "-display", "vnc=0.0.0.0:" + std::to_string(vncDisplay),
              "-drive", "file=" + diskPath(name) + ",if=virtio,format=qcow2",
              "-drive", "file=" + seedISOPath(name) + ",if=virtio,format=raw,readonly=on",
              "-netdev", "bridge,id=net0,br=" + std::string(bridgeName),
              "-device", "virtio-net-pci,netdev=net0,mac=" + mac,
              "-pidfile", pidFile(name),
              "-daemonize",
              "-nodefaults",
              "-chardev", "socket,id=console,path=" + control.consoleSocket +
                  ",server=on,wait=off,logfile=" + consoleLogPath(name) + ",logappend=on",
              "-serial", "chardev:console",
              "-qmp", "unix:" + control.qmpSocket + ",server=on,wait=off"},
             {}, ChildSignals::kAllDefault);
  // clang-format on
}

// Where systemd is the init, hands the new QEMU to a scope of its own (see sys/systemd_scope.h);
// a failure leaves the guest running where it is and says so on standard error.
void giveToSystemd(const std::string& name) {
  if (!systemdBooted()) return;
  PidFile file;
  pid_t pid = openPidFile(pidFile(name), file) ? lockedGuestPid(file) : 0;
  std::string why =
      pid == 0 ? "its QEMU holds no lock on " + pidFile(name)
               : moveIntoScope(guestScopeName(name), pid, "korvel-se guest " + name, kGuestsUnit);
  // The lock still held by the same process: the number named it all along.
  if (why.empty() && lockedGuestPid(file) != pid) why = "its QEMU ended meanwhile";
  if (why.empty()) return;
  std::fprintf(stderr, "korvel-se: VM %s runs, but not in a systemd unit of its own (%s)\n",
               name.c_str(), why.c_str());
  std::fflush(stderr);
}

// An empty console log of root's alone for the new boot (boot logs may hold secrets); QEMU
// appends to it.
void freshConsoleLog(const std::string& name) {
  const std::string path = consoleLogPath(name);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) fatalSys("remove", path);
  Fd log(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!log.valid()) fatalSys("create", path);
  if (::fchmod(log.get(), 0600) != 0) fatalSys("chmod", path);
}

}  // namespace

int findFreePort() {
  Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) fatalSys("socket", "tcp 127.0.0.1:0");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(sock.get(), 1) != 0) {
    fatalSys("listen", "tcp 127.0.0.1:0");
  }
  socklen_t len = sizeof addr;
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    fatalSys("getsockname", "tcp 127.0.0.1:0");
  }
  return ntohs(addr.sin_port);
}

void startVM(const std::string& name) {
  ensureBridgeExists();
  lockGuest(name);
  const std::string pidPath = pidFile(name);
  if (vmRunning(name)) fatal("VM already running");
  if (entryExists(pidPath)) ::unlink(pidPath.c_str());
  int vncPort = findFreePort();
  if (vncPort < kVNCBasePort) fatal("invalid VNC port");

  const GuestRecord guest = readGuestRecord(name);
  if (guest.os.missing()) fatal("cannot determine OS for VM");
  if (guest.ip.missing()) fatal("missing vm.ip (static IP not set)");
  if (guest.mac.missing()) fatal("missing vm.mac (MAC not set)");
  const std::string& osName = guest.os.text;
  const std::string& ip = guest.ip.text;
  const std::string& mac = guest.mac.text;
  // QEMU reads the MAC inside a device option, where a comma would start another property.
  if (!guest.mac.usable()) {
    fatal("invalid vm.mac: " + mac + "\nIt must hold a MAC such as 0a:1b:2c:3d:4e:5f, as create " +
          "writes it.");
  }
  const GuestSizes sizes = readGuestSizes(name);
  const GuestControl control = guestControl(name);
  prepareGuestControl(control);
  freshConsoleLog(name);

  // The port the kernel gave may be taken by any other socket before QEMU binds it; QEMU then
  // fails without starting the guest, and another port is tried.
  for (int attempt = 1;; ++attempt) {
    RunResult launch = launchQEMU(name, vncPort, mac, sizes, control);
    if (launch.succeeded()) break;
    bool portTaken = launch.output.find(kPortTaken) != std::string::npos;
    if (!portTaken || attempt == kLaunchAttempts) {
      removeGuestControl(control);
      fatal(withStartFailure(launch.output, launch, "qemu-system-x86_64"));
    }
    std::fprintf(stderr,
                 "VNC port %d was taken before QEMU could listen on it; trying another (attempt "
                 "%d of %d)\n",
                 vncPort, attempt + 1, kLaunchAttempts);
    std::fflush(stderr);
    vncPort = findFreePort();
    if (vncPort < kVNCBasePort) fatal("invalid VNC port");
  }

  // QEMU made the sockets under the file-creation mask; the directory keeps others out
  // meanwhile, and whatever else.
  for (const std::string& socket : {control.qmpSocket, control.consoleSocket}) {
    ::chmod(socket.c_str(), 0600);
  }
  // The guest runs even when this write fails; an earlier vnc.port then keeps its old port.
  tryWriteStateFile(vncPortPath(name), std::to_string(vncPort));
  giveToSystemd(name);
  std::printf("VM started: %s\n", name.c_str());
  // An SSH client needs the address itself, also when it was typed in its IPv4-mapped form.
  std::printf("SSH: ssh %s@%s\n", lookupOS(osName).User.c_str(), dottedIPv4(ip).c_str());
  std::printf("VNC: vnc://0.0.0.0:%d\n", vncPort);
  std::printf("NET: bridge=%s mac=%s ip=%s\n", std::string(bridgeName).c_str(), mac.c_str(),
              ip.c_str());
}

}  // namespace korvel
