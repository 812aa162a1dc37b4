#include "sys/systemd_scope.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "sys/file_io.h"
#include "sys/shared_library.h"

namespace korvel {

namespace {

// The few sd-bus functions a start calls, typed from systemd's own header. libsystemd is loaded
// only when systemd runs, by the start that needs it.
struct SystemdBus {
  decltype(&sd_bus_new) create = nullptr;
  decltype(&sd_bus_set_address) setAddress = nullptr;
  decltype(&sd_bus_start) start = nullptr;
  decltype(&sd_bus_call_method) callMethod = nullptr;
  decltype(&sd_bus_error_free) errorFree = nullptr;
  decltype(&sd_bus_message_unref) messageUnref = nullptr;
  decltype(&sd_bus_unref) unref = nullptr;
};

std::string& busLoadFailure() {
  static std::string why;
  return why;
}

// The loaded library, or nullptr with busLoadFailure() saying why.
const SystemdBus* systemdBus() {
  static std::optional<SystemdBus> bus;
  static bool tried = false;
  if (tried) return bus ? &*bus : nullptr;
  tried = true;
  void* handle = tryLoadLibrary("libsystemd.so.0", busLoadFailure());
  if (handle == nullptr) return nullptr;
  SystemdBus b;
  if (!tryResolveSymbol(handle, "sd_bus_new", b.create) ||
      !tryResolveSymbol(handle, "sd_bus_set_address", b.setAddress) ||
      !tryResolveSymbol(handle, "sd_bus_start", b.start) ||
      !tryResolveSymbol(handle, "sd_bus_call_method", b.callMethod) ||
      !tryResolveSymbol(handle, "sd_bus_error_free", b.errorFree) ||
      !tryResolveSymbol(handle, "sd_bus_message_unref", b.messageUnref) ||
      !tryResolveSymbol(handle, "sd_bus_unref", b.unref)) {
    busLoadFailure() = "a function is missing";
    return nullptr;
  }
  bus = b;
  return &*bus;
}

// How long the transient unit's job may take before the move is called failed.
constexpr auto kArrivalWait = std::chrono::seconds(2);
constexpr auto kArrivalPoll = std::chrono::milliseconds(20);
constexpr size_t kCgroupListLimit = size_t{64} * 1024;

bool inUnit(pid_t pid, const std::string& unit) {
  std::string cgroups;
  if (!tryReadFile("/proc/" + std::to_string(pid) + "/cgroup", cgroups, kCgroupListLimit))
    return false;
  // Each line ends with the cgroup path; the unit is its last element.
  const std::string tail = "/" + unit + "\n";
  return cgroups.find(tail) != std::string::npos;
}

}  // namespace

bool systemdBooted() {
  struct stat st {};
  return ::lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

std::string escapeUnitNamePart(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == ':' || c == '_' || (c == '.' && i > 0);
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

std::string moveIntoScope(const std::string& unit, pid_t pid, const std::string& description,
                          const std::string& before) {
  const SystemdBus* bus = systemdBus();
  if (bus == nullptr) return "cannot load libsystemd.so.0: " + busLoadFailure();
  // systemd's own socket for root, as systemctl uses it: no D-Bus daemon needs to run.
  sd_bus* connection = nullptr;
  int rc = bus->create(&connection);
  if (rc >= 0) rc = bus->setAddress(connection, "unix:path=/run/systemd/private");
  if (rc >= 0) rc = bus->start(connection);
  if (rc < 0) {
    if (connection != nullptr) bus->unref(connection);
    return "cannot connect to systemd at /run/systemd/private: " + std::string(std::strerror(-rc));
  }
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
  sd_bus_message* reply = nullptr;
  // Manager.StartTransientUnit(name, mode, properties, auxiliary units). CollectMode lets a
  // scope whose guest failed go away too.
  rc = bus->callMethod(connection, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                       "org.freedesktop.systemd1.Manager", "StartTransientUnit", &error, &reply,
                       "ssa(sv)a(sa(sv))", unit.c_str(), "fail", 5, "PIDs", "au", 1,
                       static_cast<uint32_t>(pid), "Description", "s", description.c_str(), "Slice",
                       "s", "machine.slice", "Before", "as", 1, before.c_str(), "CollectMode", "s",
                       "inactive-or-failed", 0);
  std::string why;
  if (rc < 0) {
    why = "StartTransientUnit: " +
          std::string(error.message != nullptr ? error.message : std::strerror(-rc));
  }
  bus->errorFree(&error);
  if (reply != nullptr) bus->messageUnref(reply);
  bus->unref(connection);
  if (!why.empty()) return why;
  auto deadline = std::chrono::steady_clock::now() + kArrivalWait;
  while (!inUnit(pid, unit)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return "the process was not in " + unit + " within 2 s";
    }
    std::this_thread::sleep_for(kArrivalPoll);
  }
  return "";
}

}  // namespace korvel
