#pragma once

// A distribution's signature is checked by gpgv against a keyring of exactly its pinned key,
// never the user's. gpgv's exit status alone does not say enough (it is 0 for a good signature
// by any key in the keyring, and for one by an expired key), so its status lines are judged:
// one signature, good and valid, by the pinned primary key, and nothing that says otherwise.

#include <string>
#include <string_view>

#include "store/pinned_keys.h"

namespace korvel {

/// Why gpgv's status output `status` (lines "[GNUPG:] KEYWORD ...", other lines passed over)
/// does not show exactly one good signature by the primary key `fingerprint`: "" when it does.
/// The reason names what was wrong: no signature, a bad one, an expired or revoked key, an
/// expired signature, another key.
std::string signatureStatusRefusal(std::string_view status, const std::string& fingerprint);

/// Why `text` is not one PGP clear-signed message with nothing around it but white space: ""
/// when it is.
std::string clearSignedRefusal(std::string_view text);

/// Checks with gpgv, within a time bound, that the detached signature in file `signaturePath`
/// is good over the file `dataPath` by `key`; throws a FatalError "<context>: <what>: <reason>"
/// when it is not.
void checkDetachedSignature(const std::string& context, const std::string& what,
                            const PinnedKey& key, const std::string& signaturePath,
                            const std::string& dataPath);

/// Checks the clear-signed `text` as checkDetachedSignature does and returns the signed text
/// alone, as gpgv gives it (dash-escaping undone); throws as checkDetachedSignature does.
std::string signedTextOf(const std::string& context, const std::string& what, const PinnedKey& key,
                         const std::string& text);

}  // namespace korvel
