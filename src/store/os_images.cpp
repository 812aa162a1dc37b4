/*
 * Holds the catalogue of installable systems and derives download addresses and cache paths from
 * it. lookupOS hands out a copy, so movingImage can rewrite its entry without touching the
 * catalogue. An unknown key gives empty texts rather than an error, so the path functions need a
 * key that isCatalogueKey accepts.
 */
#include "store/os_images.h"

#include "store/vm_paths.h"

namespace korvel {

// The values match OSImage's fields by position, so a field added in the middle shifts those after
// it. Filename carries the release but not the build, which keeps the cache path the same when URL
// moves to a newer build. The map is filled at start-up, so another source file's static
// initialiser must not read it.
const std::map<std::string, OSImage> osImages = {
    {"ubuntu",
     {"ubuntu", "https://cloud-images.ubuntu.com/noble/current/noble-server-cloudimg-amd64.img",
      "ubuntu-24.04.qcow2", "ubuntu", "https://cloud-images.ubuntu.com/noble/current/SHA256SUMS",
      "sha256", ListProof::kSignedList,
      "https://cloud-images.ubuntu.com/noble/current/SHA256SUMS.gpg"}},
    {"debian",
     {"debian",
      "https://cloud.debian.org/images/cloud/trixie/20251117-2299/"
      "debian-13-generic-amd64-20251117-2299.qcow2",
      "debian-13.qcow2", "debian",
      "https://cloud.debian.org/images/cloud/trixie/20251117-2299/SHA512SUMS", "sha512",
      ListProof::kHTTPSFromHost, ""}},
    {"fedora",
     {"fedora",
      "https://download.fedoraproject.org/pub/fedora/linux/releases/43/Cloud/x86_64/images/"
      "Fedora-Cloud-Base-Generic-43-1.6.x86_64.qcow2",
      "fedora-43.qcow2", "fedora",
      "https://download.fedoraproject.org/pub/fedora/linux/releases/43/Cloud/x86_64/images/"
      "Fedora-Cloud-43-1.6-x86_64-CHECKSUM",
      "sha256", ListProof::kClearSigned, ""}},
    {"alpine",
     {"alpine",
      "https://dl-cdn.alpinelinux.org/alpine/v3.22/releases/cloud/"
      "generic_alpine-3.22.2-x86_64-bios-cloudinit-r0.qcow2",
      "alpine-3.22.qcow2", "alpine",
      "https://dl-cdn.alpinelinux.org/alpine/v3.22/releases/cloud/"
      "generic_alpine-3.22.2-x86_64-bios-cloudinit-r0.qcow2.sha512",
      "sha512", ListProof::kSignedImage,
      "https://dl-cdn.alpinelinux.org/alpine/v3.22/releases/cloud/"
      "generic_alpine-3.22.2-x86_64-bios-cloudinit-r0.qcow2.asc"}},
};

OSImage lookupOS(const std::string& osName) {
  auto it = osImages.find(osName);
  return it == osImages.end() ? OSImage{} : it->second;
}

// `why` is written only when nothing is returned; on success it keeps what the caller had in it.
std::optional<OSImage> movingImage(const std::string& osName, std::string& why) {
  OSImage image = lookupOS(osName);
  if (osName == "ubuntu") return image;
  if (osName == "debian") {
    const std::string latest = "https://cloud.debian.org/images/cloud/trixie/latest/";
    // Image and checksum list have to come from the same directory, or the list may describe
    // another build. Filename, Digest and Proof stay, so the result belongs to the same cache path
    // as the dated entry.
    image.URL = latest + "debian-13-generic-amd64.qcow2";
    image.ChecksumURL = latest + "SHA512SUMS";
    return image;
  }
  if (osName == "fedora") {
    why =
        "Fedora publishes no address that follows release 43's newest build (each build, "
        "such as 43-1.6, has file names of its own)";
  } else if (osName == "alpine") {
    why =
        "Alpine publishes no address that follows release 3.22's newest build (each point "
        "release, such as 3.22.2, has file names of its own)";
  } else {
    why = "unsupported OS: " + osName;
  }
  return std::nullopt;
}

bool isCatalogueKey(const std::string& osName) { return osImages.count(osName) != 0; }

std::string imagePath(const std::string& osName) {
  return joinPath({imagesDir, lookupOS(osName).Filename});
}

std::string imageDigestPath(const std::string& osName) {
  return imagePath(osName) + "." + lookupOS(osName).Digest;
}

}  // namespace korvel
