/*
 * Finds the user behind a sudo call and turns the process into that user. invokingUser looks at
 * the sudo variables only when the effective user is root, and collects the ids, name and home
 * that becomeUser needs. becomeUser gives up root for good, so work that needs root must come
 * before it.
 */
#include "sys/invoking_user.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "sys/decimal.h"
#include "sys/fatal_error.h"

namespace korvel {

namespace {

// A plain decimal id below 2^31, else nothing.
std::optional<unsigned long> plainId(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::optional<uint64_t> id = plainDecimal(text, 9);
  if (!id) return std::nullopt;
  return static_cast<unsigned long>(*id);
}

}  // namespace

std::optional<InvokingUser> invokingUser() {
  if (::geteuid() != 0) return std::nullopt;
  std::optional<unsigned long> uid = plainId(std::getenv("SUDO_UID"));
  std::optional<unsigned long> gid = plainId(std::getenv("SUDO_GID"));
  // A missing or malformed variable counts as no sudo user, while a well-formed id without a
  // passwd entry is an error.
  if (!uid || !gid || *uid == 0) return std::nullopt;
  struct passwd* pw = ::getpwuid(static_cast<uid_t>(*uid));
  if (pw == nullptr || pw->pw_name == nullptr) {
    fatal("SUDO_UID=" + std::to_string(*uid) + " names no user; the client is not run as root " +
          "in its place");
  }
  // getpwuid's record may be overwritten by a later lookup, so name and home are copied into
  // strings.
  return InvokingUser{static_cast<uid_t>(*uid), static_cast<gid_t>(*gid), pw->pw_name,
                      pw->pw_dir != nullptr ? pw->pw_dir : "/"};
}

void becomeUser(const InvokingUser& user) {
  const std::string who = "user " + user.name;
  // The groups and the group id go first: changing them needs the root rights that setresuid gives
  // up.
  if (::initgroups(user.name.c_str(), user.gid) != 0) fatalSys("initgroups", who);
  if (::setresgid(user.gid, user.gid, user.gid) != 0) fatalSys("setresgid", who);
  if (::setresuid(user.uid, user.uid, user.uid) != 0) fatalSys("setresuid", who);
  if (::setuid(0) == 0 || ::geteuid() == 0) fatal("root could be regained after becoming " + who);
  ::setenv("HOME", user.home.c_str(), 1);
  ::setenv("USER", user.name.c_str(), 1);
  ::setenv("LOGNAME", user.name.c_str(), 1);
}

}  // namespace korvel
