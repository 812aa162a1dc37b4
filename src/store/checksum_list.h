#pragma once

// The distributions publish their images' digests in lists beside the images, in two forms:
// GNU coreutils' ("HEX  NAME", or "HEX *NAME" for binary mode) and BSD's ("SHA256 (NAME) =
// HEX"), the latter inside a PGP clear-signed text for Fedora. Both are read here.

#include <string>
#include <string_view>

namespace korvel {

/// The most a checksum list may hold; the distributions' lists are a few KiB.
inline constexpr size_t kChecksumListLimit = 1 << 20;

/// What a checksum list says of one file: its digest, or why it gives none.
struct ListedDigest {
  std::string digest;  ///< lower-case hexadecimal; empty when `refusal` says why
  std::string refusal;
};

/// The `algorithm` ("sha256" or "sha512") digest that `list` gives for the file `fileName`:
/// lines in either form whose name is exactly `fileName` and whose digest has the algorithm's
/// length (in the BSD form, also its name); comments, blank lines and PGP armour are passed
/// over. A file listed twice with different digests, or not at all, is a refusal.
ListedDigest findListedDigest(std::string_view list, std::string_view fileName,
                              const std::string& algorithm);

}  // namespace korvel
