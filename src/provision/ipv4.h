#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "provision/lan.h"

namespace korvel {

/// The four octets of a dotted IPv4 text (no leading zeros, nothing else), or nothing.
std::optional<std::array<uint8_t, 4>> parseIPv4(std::string_view text);

/// The sixteen bytes of an IPv6 text in the RFC 4291 forms (no zone), or nothing.
std::optional<std::array<uint8_t, 16>> parseIPv6(std::string_view text);

/// Returns when `ipStr`, trimmed, is an IPv4 (or IPv4-mapped IPv6) address from 192.168.86.1 to
/// 192.168.86.254; otherwise throws one of four messages, each ending with `ipStr` as passed.
void validateStaticIPv4(const std::string& ipStr);

/// The IPv4 address `text` stands for, trimmed, in dotted or IPv4-mapped IPv6 form, as one
/// number; nothing for any other text.
std::optional<uint32_t> ipv4Value(std::string_view text);

/// `text` trimmed, in dotted form when it is an IPv4 or IPv4-mapped IPv6 address (the mapped
/// form gives its last 32 bits), else as it is. Never fails.
std::string dottedIPv4(std::string_view text);
/// The dotted form of the address `value` (ipv4Value's), "192.168.86.20".
std::string dottedIPv4(uint32_t value);

}  // namespace korvel
