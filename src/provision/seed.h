#pragma once

#include <string>

namespace korvel {

/// The three seed files, rendered byte for byte.
std::string renderUserData(const std::string& user, const std::string& sshKey);
std::string renderMetaData(const std::string& instanceID, const std::string& name);

/// The cloud-init instance id of guest `name` seeded now: the name, "-" and the current time
/// in whole seconds since 1970, so that every rebuilt seed carries a new one.
std::string instanceIDNow(const std::string& name);
std::string renderNetworkConfig(const std::string& mac, const std::string& ip);

/// Builds the guest's seed.iso (volume "cidata" holding user-data, meta-data, network-config;
/// mode 0600, as it holds the guest's host keys) from the key at `pubKeyPath`, `staticIP` and
/// `macAddr`, with the guest's host keys (made when it has none) pinned in its known_hosts, and
/// the guest's own user-data merged in when it keeps some (provision/user_data.h); throws
/// FatalError.
void createCloudInitSeed(const std::string& name, const std::string& osName,
                         const std::string& pubKeyPath, const std::string& staticIP,
                         const std::string& macAddr);

}  // namespace korvel
