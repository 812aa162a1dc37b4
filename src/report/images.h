#pragma once

#include <string>

namespace korvel {

/// The images command: the cache as a table (or with `asJSON` one document of schema 1) of
/// every cached base image: OS key, file, size, modification time, the digest the download
/// kept (or unverified) and the guests whose disks rest on it. Returns 0.
int imagesCommand(bool asJSON);

/// `images verify [os]`: recomputes the digest of each cached image that has a kept one (or of
/// `osName`'s alone) and compares; one line per image. Returns 2 when a digest differs, else 0.
/// Throws for a key outside the catalogue or an `osName` with no cached image.
int verifyImages(const std::string& osName);

}  // namespace korvel
