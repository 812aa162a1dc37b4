#pragma once

#include <string>

namespace korvel {

/// Makes sure the base image of catalogue key `osName` is in the cache: returns at once when
/// anything is at its cache path, else prints the download line and downloads it. A failed
/// download leaves nothing at the cache path. Throws FatalError.
void ensureBaseImage(const std::string& osName);

/// The identity of the file at `path` that a kept digest is tied to: its device, inode, size
/// and modification time, as "DEV INO SIZE MTIME_NS"; "" when it cannot be examined.
std::string fileIdentity(const std::string& path);

/// Whether the digest kept beside the base image at `path` still speaks for the file there: a
/// digest is kept, and the file is the one it was verified as (the same identity; a digest kept
/// by an earlier version, without an identity, counts as before).
bool keptDigestHolds(const std::string& path);

/// Ties the digest kept beside the base image at `path` to the file there now (after a
/// download, or a verify that found the same digest); a failure to write is ignored.
void recordImageIdentity(const std::string& path);

/// How the digest kept beside the base image at `path` was proved: "signature" (a list or
/// image signed by the distribution's pinned key), "https" (a list over HTTPS from the
/// catalogue's own host, for a distribution that signs none) or "checksum" (a list nothing
/// proved, as an earlier version kept it).
std::string keptProof(const std::string& path);

/// Proves the digest kept beside catalogue key `osName`'s cached image as a download proves
/// it (the distribution's list, fetched and checked again; for an image signed itself, its
/// signature over the cached file) and records the proof; throws a FatalError saying why not.
void proveKeptDigest(const std::string& osName);

/// The address to try when `url` answers 404 because the release moved to an archive server,
/// or "" when there is none.
std::string archiveURL(const std::string& url);

}  // namespace korvel
