#pragma once

// The stricter half of the guest-name rule, for the commands that make the name the guest's
// host name (create, update-cloud); every command first applies the directory-name rule of
// cli/name_rule.h.

#include <string>

namespace korvel {

/// Whether `name`, written unquoted after "local-hostname: " in meta-data, reads back as the
/// same text in cloud-init's YAML parser.
bool readsBackInYAML(const std::string& name);

/// The longest guest name: a host name label (DNS) holds at most 63 bytes.
inline constexpr size_t kHostNameLimit = 63;

/// Whether `name` is a host name label: letters, digits and hyphens, neither first nor last a
/// hyphen, 1 to kHostNameLimit bytes.
bool isHostNameLabel(const std::string& name);

/// Throws a FatalError naming `name` when it is longer than kHostNameLimit, is no host name
/// label, would not read back as itself in meta-data, or would make an instance id that does
/// not.
void checkNameForCloudInit(const std::string& name);

}  // namespace korvel
