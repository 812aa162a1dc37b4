#pragma once

// The OpenPGP keys that a distribution's signature must be made by. Each signing distribution
// has two files in one directory fixed at build time and installed read-only with the program:
// "<os>.asc", its public key as the distribution publishes it (ASCII armour), and
// "<os>.fingerprint", the 40 hexadecimal digits of the primary key that must have signed.

#include <string>
#include <string_view>

namespace korvel {

/// The directory of the pinned keys (under the install prefix's share/).
std::string pinnedKeyDir();

/// A distribution's pinned key: the key as gpgv reads a keyring (binary), and the fingerprint.
struct PinnedKey {
  std::string keyring;      ///< the binary OpenPGP packets of the armoured key
  std::string fingerprint;  ///< upper-case hexadecimal, 40 digits
};

/// The pinned key of catalogue key `osName`; throws a FatalError beginning with `context` that
/// names the missing or unreadable file, or what is wrong in it.
PinnedKey loadPinnedKey(const std::string& context, const std::string& osName);

/// The binary packets of an ASCII-armoured OpenPGP public key block, or "" when `armoured` is
/// not one (no armour lines, a character outside base64, nothing inside).
std::string dearmorPublicKey(std::string_view armoured);

/// Whether `text` is a primary key fingerprint as pinned: exactly 40 upper-case hexadecimal
/// digits.
bool isFingerprint(std::string_view text);

}  // namespace korvel
