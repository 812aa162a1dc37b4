#pragma once

#include <unistd.h>

#include <string>

#include "store/os_images.h"
#include "sys/fd.h"

namespace korvel {

/// The files kept beside a base image at PATH besides its digest (PATH.sha256 or PATH.sha512):
/// the identity of the file the digest was verified as, and how the digest's list was proved.
inline constexpr char kIdentitySuffix[] = ".identity";
inline constexpr char kProofSuffix[] = ".proof";

/// An image downloaded into a hidden part file beside its cache path and judged as every
/// download is, not yet in its place: the part file is removed when this goes unless it was
/// committed.
struct DownloadedImage {
  std::string path;    // the part file
  Fd fd;               // open on it
  std::string digest;  // computed as it came, and equal to the published one
  std::string proof;   // how the published digest was proved
  bool committed = false;
  DownloadedImage() = default;
  DownloadedImage(const DownloadedImage&) = delete;
  DownloadedImage& operator=(const DownloadedImage&) = delete;
  ~DownloadedImage() {
    if (!committed && !path.empty()) ::unlink(path.c_str());
  }
};

/// Downloads catalogue key `osName`'s image from `source` (its catalogue entry, or the entry
/// with its moving address) into `out` and judges it: the header, the digest that the
/// distribution's proved list gives, its signature, qemu-img's checks. Prints the download
/// line first. The caller holds the image's download lock. Throws FatalError; on a failure
/// nothing is left.
void fetchVerifiedImage(const std::string& osName, const OSImage& source, DownloadedImage& out);

/// Moves `image` into catalogue key `osName`'s cache path (synced, renamed over whatever is
/// there) with its digest, proof and identity beside it. Throws the system error.
void commitImage(const std::string& osName, DownloadedImage& image);

/// The digest that `source`'s checksum list gives for its image, fetched and proved as a
/// download proves it; throws a FatalError saying why not.
std::string fetchPublishedDigest(const std::string& osName, const OSImage& source);

/// Takes the download lock of catalogue key `osName`'s image, held until `lock` closes;
/// waits, saying so once, while another command holds it.
void lockImageDownload(const std::string& osName, Fd& lock);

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
