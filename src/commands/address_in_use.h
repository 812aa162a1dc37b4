#pragma once

#include <string>

namespace korvel {

/// Throws a FatalError naming the guest other than `name` whose stored address is the IPv4
/// address `ip` stands for (dotted or IPv4-mapped forms compared by value); two guests on one
/// address would both answer for it.
void refuseAddressInUse(const std::string& name, const std::string& ip);

/// Throws a FatalError when `ip` (checked by validateStaticIPv4) is the bridge's own address,
/// which every seed names as the guests' gateway and name server: a guest there would answer
/// for the host, and wait and ssh would reach the host itself.
void refuseGatewayAddress(const std::string& ip);

/// The checks before a guest `name` is made from another's disk (clone, import): a name that
/// can be a host name, the bridge, the address (valid, not the gateway's, not another guest's)
/// and no guest of that name yet. Throws FatalError.
void checkNewGuest(const std::string& name, const std::string& ip);

}  // namespace korvel
