/*
 * Gathers the base images found on disk, then either lists them or checks their contents against
 * the digests kept beside them. Both commands start from cachedImages, which builds one record per
 * file and attaches the guests that rest on it. The listing takes the kept digest's word as long
 * as keptDigestHolds does. Verifying instead computes each digest anew, records the file's
 * identity when it matches, and may then have a weakly proved digest proved.
 */
#include "report/images.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <vector>

#include "report/box_table.h"
#include "report/info.h"
#include "store/download.h"
#include "store/guest_names.h"
#include "store/image_cache.h"
#include "store/kept_bases.h"
#include "store/os_images.h"
#include "store/qcow2.h"
#include "store/state_files.h"
#include "store/vm_paths.h"
#include "sys/digest.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"
#include "sys/json.h"

namespace korvel {

namespace {

// Three cases follow from digest and replaced: no digest kept, a digest that still holds, and a
// digest kept for a file since replaced. In the last case digest and proof stay filled, so neither
// alone means verified.
struct CachedImage {
  std::string os;
  std::string file;
  std::string path;
  bool current = true;  // the catalogue's file, not a base kept by a refresh
  uint64_t size = 0;
  time_t modified = 0;
  std::string digest;     // "" when unverified
  bool replaced = false;  // the file is no longer the one the digest was kept for
  std::string proof;      // keptProof, when a digest is kept
  std::vector<std::string> guests;
};

// The base image at `path` of catalogue key `os`, or nothing when there is no file.
std::optional<CachedImage> cachedImage(const std::string& os, const std::string& path,
                                       bool current) {
  CachedImage image;
  image.os = os;
  image.path = path;
  image.file = path.substr(path.rfind('/') + 1);
  image.current = current;
  struct stat st {};
  // Any failure of stat counts as no file, so the image is left out and the listing goes on.
  if (::stat(image.path.c_str(), &st) != 0) return std::nullopt;
  image.size = static_cast<uint64_t>(st.st_size);
  image.modified = st.st_mtime;
  // The digest file is the image's path with the algorithm added: with sha256, a.img has its
  // digest in a.img.sha256.
  std::string kept = readFileTrim(path + "." + lookupOS(os).Digest);
  if (!isMissing(kept)) image.digest = kept;
  // Asked only when a digest is kept, so an image without one is unverified but never replaced.
  image.replaced = !image.digest.empty() && !keptDigestHolds(image.path);
  if (!image.digest.empty()) image.proof = keptProof(image.path);
  return image;
}

// Every cached image in the catalogue's order, then the bases kept by refreshes, with the
// guests that rest on each.
std::vector<CachedImage> cachedImages() {
  std::vector<CachedImage> images;
  for (const auto& [key, entry] : osImages) {
    if (auto image = cachedImage(key, imagePath(key), true)) images.push_back(*image);
  }
  for (const std::string& path : keptBasePaths()) {
    if (auto image = cachedImage(keptBaseOS(path.substr(path.rfind('/') + 1)), path, false)) {
      images.push_back(*image);
    }
  }
  // Asked once for all images, after both loops have filled the list. Guests are found by the
  // exact text of the path; an image without an entry keeps an empty list.
  BaseUse use = baseUse();
  for (CachedImage& image : images) {
    auto it = use.guests.find(image.path);
    if (it != use.guests.end()) image.guests = it->second;
  }
  return images;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
  return out.empty() ? "-" : out;
}

// How the PROOF column says how the kept digest was proved.
std::string proofText(const CachedImage& image) {
  // A replaced file shows no proof, since the proof was given for the earlier contents.
  if (image.digest.empty() || image.replaced) return "-";
  if (image.proof == "signature") return "signed by the distribution";
  if (image.proof == "https")
    return "checksum over HTTPS from " + hostOf(lookupOS(image.os).ChecksumURL);
  return "verified by checksum only";
}

}  // namespace

int imagesCommand(bool asJSON) {
  std::vector<CachedImage> images = cachedImages();
  if (asJSON) {
    Json list = Json::array();
    for (const CachedImage& image : images) {
      // For a replaced image the document still gives the kept digest and its proof, with verified
      // false; a reader must go by verified.
      const std::string algorithm = lookupOS(image.os).Digest;
      list.push_back(
          Json::object({{"os", image.os},
                        {"file", image.file},
                        {"current", image.current},
                        {"path", image.path},
                        {"size", image.size},
                        {"modified", utcTime(image.modified)},
                        {"verified", !image.digest.empty() && !image.replaced},
                        {"digest_algorithm", image.digest.empty() ? Json() : Json(algorithm)},
                        {"digest", image.digest.empty() ? Json() : Json(image.digest)},
                        {"proof", image.proof.empty() ? Json() : Json(image.proof)},
                        {"guests", image.guests}}));
    }
    Json doc = Json::object({{"schema", 1}, {"images", std::move(list)}});
    std::printf("%s\n", doc.dump().c_str());
    return 0;
  }
  if (images.empty()) {
    std::fputs("No cached images.\n", stdout);
    return 0;
  }
  std::vector<std::vector<std::string>> rows;
  for (const CachedImage& image : images) {
    // Only the first 16 characters of the digest are shown, to keep the column narrow; the JSON
    // document has it whole.
    std::string digest = image.digest.empty() ? "unverified"
                         : image.replaced
                             ? "unverified (replaced since its digest was kept)"
                             : lookupOS(image.os).Digest + ":" + image.digest.substr(0, 16) + "...";
    rows.push_back({image.os, image.file, std::to_string(image.size), utcTime(image.modified),
                    digest, proofText(image), joined(image.guests),
                    image.current ? "yes" : "kept"});
  }
  renderBoxTable({"OS", "FILE", "SIZE", "MODIFIED", "DIGEST", "PROOF", "GUESTS", "CURRENT"}, rows);
  return 0;
}

// An empty osName means every image. A mismatch sets the status but does not end the loop, so the
// remaining images are still checked.
int verifyImages(const std::string& osName) {
  if (!osName.empty() && !isCatalogueKey(osName)) fatal("unsupported OS: " + osName);
  std::vector<CachedImage> images = cachedImages();
  int status = 0;
  bool found = false;
  for (const CachedImage& image : images) {
    // Bases kept by a refresh carry their catalogue key too, so naming an OS checks them along
    // with its current image.
    if (!osName.empty() && image.os != osName) continue;
    found = true;
    const std::string label = image.current ? image.os : image.os + " " + image.file;
    if (image.digest.empty()) {
      std::printf("%s: unverified (no digest was kept; the image was placed by hand)\n",
                  label.c_str());
      continue;
    }
    // Computed even for an image marked replaced: if the contents match after all, its identity is
    // recorded below.
    std::string computed = fileDigest(image.path, lookupOS(image.os).Digest);
    if (computed == image.digest) {
      recordImageIdentity(image.path);
      // Current images only: proveKeptDigest is given just the OS key, which cannot tell a kept
      // base from the current file.
      if (image.proof == "checksum" && image.current) {
        // Kept from a list that nothing proved: it counts once the distribution's own does.
        proveKeptDigest(image.os);
        std::printf("%s: ok (its digest is now proved by the distribution's list)\n",
                    image.os.c_str());
        continue;
      }
      std::printf("%s: ok\n", label.c_str());
    } else {
      std::printf("%s: DIFFERS\n  kept:     %s\n  computed: %s\n", label.c_str(),
                  image.digest.c_str(), computed.c_str());
      status = 2;
    }
  }
  // Known only after the loop, as a kept base counts as found even when the current image is gone.
  if (!osName.empty() && !found) fatal("no cached image for " + osName + ": " + imagePath(osName));
  return status;
}

}  // namespace korvel
