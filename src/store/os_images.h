#pragma once

#include <map>
#include <optional>
#include <string>

namespace korvel {

/// How a distribution vouches for the checksum list that gives its image's digest.
enum class ListProof {
  kClearSigned,    ///< the list is a PGP clear-signed text (Fedora)
  kSignedList,     ///< a detached signature over the list beside it (Ubuntu's SHA256SUMS.gpg)
  kSignedImage,    ///< a detached signature over the image itself beside it (Alpine's .asc)
  kHTTPSFromHost,  ///< no signature: the list counts over HTTPS from the catalogue's own host
};

/// One installable guest system: shown name, download address, cache file name, login user,
/// and where the distribution publishes the image's digest and by which algorithm.
struct OSImage {
  std::string Name;
  std::string URL;
  std::string Filename;
  std::string User;
  std::string ChecksumURL;  ///< the list beside the image that gives its digest
  std::string Digest;       ///< "sha256" or "sha512"
  ListProof Proof = ListProof::kHTTPSFromHost;
  std::string SignatureURL;  ///< the detached signature, for kSignedList and kSignedImage
};

/// The catalogue, by exact OS key: "ubuntu", "debian", "fedora", "alpine".
extern const std::map<std::string, OSImage> osImages;

/// The entry for `osName`, or an entry of four empty texts when the catalogue lacks the key.
OSImage lookupOS(const std::string& osName);

/// Whether `osName` is exactly one of the catalogue's keys.
bool isCatalogueKey(const std::string& osName);

/// The entry of `osName` with the address its distribution moves to the newest build of the
/// same release, for `images refresh`: Ubuntu's catalogue address is such one already (noble's
/// current/), Debian's is dated and its release's latest/ directory moves. Nothing for a
/// distribution whose builds of a release have file names of their own (Fedora, Alpine) and
/// for a key outside the catalogue; `why` then says so.
std::optional<OSImage> movingImage(const std::string& osName, std::string& why);

/// The cache path of the key's base image: the images directory joined with its Filename.
std::string imagePath(const std::string& osName);

/// Where the verified digest of the key's cached image is kept: its cache path followed by "."
/// and the algorithm ("/var/lib/stavra/images/debian-13.qcow2.sha512").
std::string imageDigestPath(const std::string& osName);

}  // namespace korvel
