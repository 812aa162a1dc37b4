#pragma once

#include <string>

namespace korvel {

/// A fresh random unicast, locally administered MAC address in the form 0a:1b:2c:3d:4e:5f, drawn
/// from /dev/urandom; throws the system error when the device cannot be opened or read.
std::string generateLocallyAdministeredMAC();

}  // namespace korvel
