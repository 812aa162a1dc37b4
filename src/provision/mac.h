#pragma once

#include <string>
#include <string_view>

namespace korvel {

/// A fresh random unicast, locally administered MAC address in the form 0a:1b:2c:3d:4e:5f, drawn
/// from /dev/urandom; throws the system error when the device cannot be opened or read.
std::string generateLocallyAdministeredMAC();

/// Whether `text` is a MAC in exactly the form generateLocallyAdministeredMAC makes: six
/// lower-case two-digit hexadecimal octets joined by colons, unicast and locally administered.
bool isGuestMAC(std::string_view text);

}  // namespace korvel
