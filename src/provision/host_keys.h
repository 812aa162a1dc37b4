#pragma once

// A guest's SSH host keys, made by the host: handed to cloud-init in the seed (ssh_keys) and
// pinned in the guest's known_hosts before its first boot, so that every client can check the
// key strictly from the first connection on. A key recorded at first contact instead would be
// whatever answered first at the guest's address: anyone on the bridge who took it before the
// guest came up. Each key type that a catalogue guest's sshd loads is made (Fedora's units make
// any missing one at sshd's start, which would then be one of the guest's own).

#include <string>
#include <string_view>

namespace korvel {

/// The alias every guest's keys are pinned under in its own known_hosts, so that an address
/// changed by update-cloud does not count as another host.
inline constexpr char kHostKeyAlias[] = "korvel-se-guest";

/// The key types made for a guest, as ssh-keygen and cloud-init's ssh_keys name them.
inline constexpr std::string_view kHostKeyTypes[] = {"ed25519", "ecdsa", "rsa"};

/// Makes guest `name`'s host keys (host_keys/ssh_host_TYPE_key, 0600, and its .pub) unless it
/// has them all; throws FatalError naming ssh-keygen's failure.
void ensureHostKeys(const std::string& name);

/// Whether guest `name` has host keys made by the host (a guest made before it had none).
bool hasHostKeys(const std::string& name);

/// How strictly ssh checks the guest's host key: "yes" against the keys the host made for it,
/// "accept-new" for a guest made before it had them (until its next update-cloud).
std::string hostKeyChecking(const std::string& name);

/// The user-data lines that hand guest `name`'s host keys to cloud-init: "ssh_keys:" with a
/// private and a public entry per type; "" when it has none.
std::string renderHostKeys(const std::string& name);

/// Writes the guest's known_hosts from its host keys: one line per key, under kHostKeyAlias.
/// Throws the system error.
void pinHostKeys(const std::string& name);

}  // namespace korvel
