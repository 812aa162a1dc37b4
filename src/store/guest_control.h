#pragma once

// A running guest's control: QEMU's machine protocol (QMP) and the guest's serial console,
// each on a Unix socket of root's alone. They live under /run/korvel-se (0700, so nothing but
// root reaches them, and gone at a reboot with the guests they served), in a directory named
// by the identity of the guest's own directory: a Unix socket path holds at most 107 bytes,
// and a guest's name alone may be longer. The console's log stays with the guest.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace korvel {

/// Where every guest's control directory lies.
inline constexpr std::string_view kControlRoot = "/run/korvel-se";

/// Links to guests' known_hosts files under names that hold no guest name, for ssh (0755:
/// clients under sudo read them as the invoking user).
inline constexpr std::string_view kKnownHostsLinks = "/run/korvel-se-hosts";

/// The unit that starts marked guests at boot and shuts every guest down at host shutdown: a
/// guest's scope is ordered before it, so that at host shutdown it shuts the guests down
/// before systemd stops their scopes.
inline constexpr char kGuestsUnit[] = "korvel-se-guests.service";

/// The systemd scope a guest's QEMU runs in: "korvel-se-NAME.scope", NAME escaped.
std::string guestScopeName(std::string_view guest);

/// The paths of one guest's control.
struct GuestControl {
  std::string dir;            ///< the guest's control directory, 0700
  std::string qmpSocket;      ///< QEMU's machine protocol
  std::string consoleSocket;  ///< the guest's first serial port
  std::string consoleLock;    ///< held by the one console attached
};

/// The control paths of the guest whose directory is `guestDir`; false (errno set) when that
/// directory cannot be examined.
bool guestControlOf(const std::string& guestDir, GuestControl& out);

/// The control paths of guest `name`; throws the system error when its directory cannot be
/// examined.
GuestControl guestControl(const std::string& name);

/// Makes directory `dir` with `mode` if it is missing, refuses one that is a link or another
/// user's, and takes from it any permission beyond `mode`. Throws the system error.
void ensureRootDirectory(const std::string& dir, mode_t mode);

/// ensureRootDirectory for kControlRoot, mode 0700.
void ensureControlRoot();

/// A link in kKnownHostsLinks to `target`, named by the identity of the guest directory
/// `guestDir` (so that no guest name stands in its path), made anew; throws the system error.
std::string knownHostsLink(const std::string& guestDir, const std::string& target);

/// Before a launch: makes kControlRoot root's alone (refusing one that is a link or another
/// user's) and gives the guest an empty control directory, removing what a guest that ended
/// without a stop left there. Throws the system error.
void prepareGuestControl(const GuestControl& control);

/// Removes the guest's control directory, for a guest whose QEMU has gone; errors are ignored.
void removeGuestControl(const GuestControl& control);

/// removeGuestControl for the guest whose directory is `guestDir`, when it can be examined.
void removeGuestControlOf(const std::string& guestDir);

}  // namespace korvel
