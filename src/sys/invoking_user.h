#pragma once

// Whoever ran the program through sudo. A sudoers line for korvel-se runs it as root, and the
// SSH clients it starts take options, a command and paths from their caller (a ProxyCommand is
// a command, a local path of cp a file to read): those clients run as the invoking user, with
// that user's HOME, keys and agent, as `sudo -u` would run them.

#include <sys/types.h>

#include <optional>
#include <string>

namespace korvel {

/// The user sudo ran the program for: SUDO_UID and SUDO_GID, and that user's name and home.
struct InvokingUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::string home;
};

/// The invoking user when this process runs as root through sudo for a user other than root
/// (SUDO_UID and SUDO_GID plain numbers); nothing otherwise. Throws when SUDO_UID names no
/// user of the passwd database.
std::optional<InvokingUser> invokingUser();

/// Becomes `user` for good, before a client is executed: that user's groups, group and user id
/// (real, effective and saved), and HOME, USER and LOGNAME; throws the system error, and when
/// root could be regained.
void becomeUser(const InvokingUser& user);

}  // namespace korvel
