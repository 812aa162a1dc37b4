#pragma once

#include <string>
#include <vector>

namespace korvel {

/// Where a guest listens (its address, dotted) and as whom to log in (its OS's user).
struct GuestReach {
  std::string address;
  std::string user;
};

/// The guest's address and login user. Throws "VM does not exist: NAME" for no guest, and
/// names a missing or bad address (vm.ip) or an unknown OS.
GuestReach guestReach(const std::string& name);

/// The admin's own `tool` (ssh, scp) with the guest's host-key options; run as root (no sudo),
/// SUDO_USER's default identities are offered too.
std::vector<std::string> clientArgv(const std::string& tool, const std::string& name);

/// root's ssh to the guest as its user running `command`, with no prompt and a 10 s connect
/// bound: the way wait and shutdown ask the guest.
std::vector<std::string> batchSSHArgv(const std::string& name, const GuestReach& reach,
                                      const std::string& command);

/// Replaces this process with the client `argv`; under sudo, as the invoking user. Throws when
/// it cannot be run.
[[noreturn]] void execClient(const std::vector<std::string>& argv);

}  // namespace korvel
