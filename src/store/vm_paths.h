#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "sys/host_constants.h"

namespace korvel {

/// `parts` joined with "/" and cleaned: repeated slashes folded, "." dropped, ".." dropped with
/// the element before it, no trailing slash; empty parts vanish. Joining nothing gives "".
std::string joinPath(std::initializer_list<std::string_view> parts);

/// The lexically cleaned form of `path` ("." for an empty or fully cancelled relative path).
std::string cleanPath(std::string_view path);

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

}  // namespace korvel
