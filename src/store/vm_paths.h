#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "store/state_root.h"

namespace korvel {

/// `parts` joined with "/" and cleaned: repeated slashes folded, "." dropped, ".." dropped with
/// the element before it, no trailing slash; empty parts vanish. Joining nothing gives "".
std::string joinPath(std::initializer_list<std::string_view> parts);

/// The lexically cleaned form of `path` ("." for an empty or fully cancelled relative path).
std::string cleanPath(std::string_view path);

/// The names of a guest's files inside its directory, for readers that open them relative to
/// it.
inline constexpr char kPidFileName[] = "vm.pid";
inline constexpr char kDiskFileName[] = "disk.qcow2";
inline constexpr char kSeedFileName[] = "seed.iso";
inline constexpr char kPubKeyFileName[] = "pubkey.pub";
inline constexpr char kIPFileName[] = "vm.ip";
inline constexpr char kMACFileName[] = "vm.mac";
inline constexpr char kOSNameFileName[] = "os.name";
inline constexpr char kVNCPortFileName[] = "vnc.port";
inline constexpr char kAutostartFileName[] = "autostart";
inline constexpr char kProtectedFileName[] = "protected";
inline constexpr char kCPUsFileName[] = "vm.cpus";
inline constexpr char kMemoryFileName[] = "vm.memory";
inline constexpr char kConsoleLogFileName[] = "console.log";
inline constexpr char kKnownHostsFileName[] = "known_hosts";
inline constexpr char kHostKeysDirName[] = "host_keys";
inline constexpr char kOwnUserDataFileName[] = "user-data.own";

/// The guest's directory under the VM root.
std::string vmDir(std::string_view name);
/// Paths of the guest's files: vm.pid, disk.qcow2, seed.iso, pubkey.pub, vm.ip, vm.mac,
/// os.name, vnc.port.
std::string pidFile(std::string_view name);
std::string diskPath(std::string_view name);
std::string seedISOPath(std::string_view name);
std::string vmPubKeyPath(std::string_view name);
std::string vmIPPath(std::string_view name);
std::string vmMACPath(std::string_view name);
std::string osNamePath(std::string_view name);
std::string vncPortPath(std::string_view name);
/// The guest's autostart mark (store/autostart_mark.h).
std::string autostartPath(std::string_view name);

/// The guest's protection mark: while it exists, delete and restore refuse the guest.
std::string protectedPath(std::string_view name);
/// The guest's CPUs and memory, when not the defaults (store/guest_sizes.h).
std::string vmCPUsPath(std::string_view name);
std::string vmMemoryPath(std::string_view name);
/// The guest's own known-hosts file, which ssh, scp and ssh-config name.
std::string knownHostsPath(std::string_view name);
/// The SSH host keys the host made for the guest (provision/host_keys.h).
std::string hostKeysDir(std::string_view name);
/// The admin's own cloud-init user-data, merged into every seed (provision/user_data.h).
std::string ownUserDataPath(std::string_view name);
/// What the guest's serial console printed since its last start.
std::string consoleLogPath(std::string_view name);

}  // namespace korvel
