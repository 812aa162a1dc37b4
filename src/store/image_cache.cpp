// The cache path only ever holds a complete image that the distribution published: the body is
// streamed into a hidden part file beside it while its digest is computed, then judged (the
// header, the distribution's checksum list, qemu-img), synced and renamed into place, with the
// verified digest kept beside it. A lock file per image keeps two runs from downloading the same
// image at once; the second one waits and then finds the image. Part files left by a killed run
// are removed by the next download.
#include "store/image_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "store/checksum_list.h"
#include "store/download.h"
#include "store/image_check.h"
#include "store/lock_files.h"
#include "store/os_images.h"
#include "store/pinned_keys.h"
#include "store/qcow2.h"
#include "store/signature_check.h"
#include "store/state_files.h"
#include "store/vm_paths.h"
#include "sys/digest.h"
#include "sys/fatal_error.h"
#include "sys/fd.h"
#include "sys/file_io.h"
#include "sys/lock_wait.h"
#include "sys/staging_dir.h"

namespace korvel {

namespace {

// Beside the kept digest (image_cache.h), the proof reads "signature FINGERPRINT" or "https
// HOST"; there is none for a digest kept by an earlier version, from a list nothing proved.

// A digest as the distribution publishes it, and how its list was proved.
struct PublishedDigest {
  std::string digest;
  std::string proof;
};

void removeLeftovers(const std::string& partPrefix) {
  DIR* dir = ::opendir(std::string(imagesDir).c_str());
  if (dir == nullptr) return;
  while (dirent* e = ::readdir(dir)) {
    if (std::strncmp(e->d_name, partPrefix.c_str(), partPrefix.size()) == 0) {
      ::unlink(joinPath({imagesDir, e->d_name}).c_str());
    }
  }
  ::closedir(dir);
}

// The proxy variable that the download goes through, or "".
std::string proxyVariable() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return name;
  }
  return "";
}

std::string fileNameOf(const std::string& url) { return url.substr(url.rfind('/') + 1); }

// Fetches `url`, the image's `what` ("checksum list", "signature"), into `answer`; throws with
// `prefix` when it cannot be had.
void fetchSmallText(HttpsClient& client, const std::string& prefix, const std::string& what,
                    const std::string& url, bool sameHostOnly, std::string& answer) {
  TextFetch fetched = downloadText(client, url, kChecksumListLimit, sameHostOnly);
  if (!fetched.failure.empty()) {
    std::string msg =
        prefix + ", the image's " + what + " " + url + " could not be fetched: " + fetched.failure;
    std::string proxy = proxyVariable();
    if (!proxy.empty() && !fetched.tooLong && !fetched.offHost) {
      msg += "\nThe download goes through the proxy in " + proxy +
             ", which let the image through but not its " + what + "; it must let " + url +
             " through too.";
    }
    fatal(msg);
  }
  answer = std::move(fetched.body);
}

std::string stagedFile(const StagingDir& dir, const std::string& name, const std::string& text) {
  std::string path = dir.path() + "/" + name;
  writeFile(path, text, 0600);
  return path;
}

// The digest the distribution's list at `listURL` gives for the image at `imageURL`, fetched
// over the image's own client and proved as the distribution proves its list (with `key`, when
// it signs one); throws when the list cannot be had, is not proved or gives no digest. An
// image signed itself is proved afterwards, by checkImageSignature.
PublishedDigest publishedDigest(HttpsClient& client, const OSImage& image, const PinnedKey& key,
                                const std::string& imageURL, const std::string& listURL) {
  const std::string context = "download " + imageURL;
  const std::string prefix = context + ": nothing was cached";
  std::string list;
  fetchSmallText(client, prefix, "checksum list", listURL, image.Proof == ListProof::kHTTPSFromHost,
                 list);
  PublishedDigest published;
  published.proof = image.Proof == ListProof::kHTTPSFromHost ? "https " + hostOf(listURL)
                                                             : "signature " + key.fingerprint;
  if (image.Proof == ListProof::kClearSigned) {
    list = signedTextOf(context, "the signature of its checksum list " + listURL, key, list);
  } else if (image.Proof == ListProof::kSignedList) {
    std::string signature;
    fetchSmallText(client, prefix, "signature", image.SignatureURL, false, signature);
    StagingDir dir("korvel-se-signature.");
    checkDetachedSignature(context, "the signature " + image.SignatureURL + " of its checksum list",
                           key, stagedFile(dir, "signature", signature),
                           stagedFile(dir, "list", list));
  }
  ListedDigest listed = findListedDigest(list, fileNameOf(imageURL), image.Digest);
  if (!listed.refusal.empty()) {
    fatal(prefix + ", the image's checksum list " + listURL + ": " + listed.refusal);
  }
  published.digest = listed.digest;
  return published;
}

// For a distribution that signs the image itself: its signature (the catalogue's SignatureURL)
// good over the file `imageFile` by `key`; throws when it is not.
void checkImageSignature(HttpsClient& client, const OSImage& image, const PinnedKey& key,
                         const std::string& imageURL, const std::string& imageFile) {
  if (image.Proof != ListProof::kSignedImage) return;
  const std::string context = "download " + imageURL;
  const std::string& signatureURL = image.SignatureURL;
  std::string signature;
  fetchSmallText(client, context + ": nothing was cached", "signature", signatureURL, false,
                 signature);
  StagingDir dir("korvel-se-signature.");
  checkDetachedSignature(context, "the signature " + signatureURL + " of the image", key,
                         stagedFile(dir, "signature", signature), imageFile);
}

}  // namespace

std::string archiveURL(const std::string& url) {
  const std::string from = "https://download.fedoraproject.org/pub/fedora/linux/";
  const std::string to = "https://archives.fedoraproject.org/pub/archive/fedora/linux/";
  if (url.compare(0, from.size(), from) != 0) return "";
  return to + url.substr(from.size());
}

namespace {

// An image placed by hand is used as it is, but not unjudged: its header, like a download's,
// must name no other file (every guest would read a host file through its disk) and be one
// this program can stand behind. Nothing is read but the header.
void judgePlacedImage(const std::string& cachePath) {
  struct stat st {};
  Fd fd = openToRead(cachePath, st);
  std::string why;
  if (!fd.valid()) {
    why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = "it is no regular file";
  } else {
    std::string head(kQcow2HeaderBytes, '\0');
    ssize_t n = ::pread(fd.get(), head.data(), head.size(), 0);
    head.resize(n > 0 ? static_cast<size_t>(n) : 0);
    why = qcow2HeaderRefusal(head, static_cast<uint64_t>(st.st_size));
  }
  if (why.empty()) return;
  fatal("the base image " + cachePath + " cannot be used: " + why + "\nRemove it (rm " + cachePath +
        ") and the next create downloads the distribution's own.");
}

}  // namespace

void lockImageDownload(const std::string& osName, Fd& lock) {
  OSImage image = lookupOS(osName);
  const std::string lockKey = imageLockKey(image.Filename);
  lock = openLockFile(lockKey);
  lockOrWait(lock.get(), std::string(kLockDir) + "/" + lockKey,
             "another korvel-se command to download the " + image.Name + " image");
}

void fetchVerifiedImage(const std::string& osName, const OSImage& source, DownloadedImage& out) {
  const std::string cachePath = imagePath(osName);
  std::string partPrefix = "." + source.Filename + ".part-";
  removeLeftovers(partPrefix);

  // Without its pinned key no image of a signing distribution can be judged: say so before
  // the download, not after it.
  PinnedKey key;
  if (source.Proof != ListProof::kHTTPSFromHost)
    key = loadPinnedKey("download " + source.URL, osName);
  HttpsClient client("download " + source.URL);
  BackgroundDigest digest(source.Digest, "download " + source.URL);
  std::printf("Downloading %s cloud image...\n", source.Name.c_str());
  std::fflush(stdout);

  std::string tmpl = joinPath({imagesDir, partPrefix + "XXXXXX"});
  out.fd.reset(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (!out.fd.valid()) fatalSys("create", tmpl);
  out.path = tmpl;
  // Every guest's disk reads through this file: no one but root may change it.
  if (::fchmod(out.fd.get(), 0644 & ~currentUmask()) != 0) fatalSys("chmod", out.path);

  std::optional<ProgressLine> progress;
  if (::isatty(STDERR_FILENO) == 1) progress.emplace();
  ImageSink sink{out.fd.get(), out.path, cachePath, &digest, progress ? &*progress : nullptr};
  std::string fetchedFrom = source.URL;
  std::string listURL = source.ChecksumURL;
  std::string fallback = archiveURL(source.URL);
  if (downloadImage(client, source.URL, sink, !fallback.empty()) == ImageFetch::kNotFound) {
    fetchedFrom = fallback;
    listURL = archiveURL(source.ChecksumURL);
    downloadImage(client, fallback, sink, false);
  }
  std::string computed = digest.hex();

  // The header first, from the bytes alone; then whether these are the published bytes; only
  // then do tools open them.
  checkImageHeader(downloadRefusal(fetchedFrom), out.path, out.fd.get());
  PublishedDigest published = publishedDigest(client, source, key, fetchedFrom, listURL);
  const std::string& expected = published.digest;
  if (expected != computed) {
    fatal("download " + fetchedFrom + ": nothing was cached, the image's " + source.Digest +
          " digest is not the one its checksum list " + listURL + " gives\nexpected: " + expected +
          "\ncomputed: " + computed);
  }
  checkImageSignature(client, source, key, fetchedFrom, out.path);
  checkImageWithQemuImg(downloadRefusal(fetchedFrom), out.path);
  out.digest = computed;
  out.proof = published.proof;
}

void commitImage(const std::string& osName, DownloadedImage& image) {
  const std::string cachePath = imagePath(osName);
  replaceFile(imageDigestPath(osName), image.digest);
  replaceFile(cachePath + kProofSuffix, image.proof);
  commitFile(image.fd.get(), image.path, cachePath);
  image.committed = true;
  if (image.fd.close() != 0) fatalSys("close", cachePath);
  recordImageIdentity(cachePath);
}

std::string fetchPublishedDigest(const std::string& osName, const OSImage& source) {
  const std::string context = "refresh " + imagePath(osName);
  PinnedKey key;
  if (source.Proof != ListProof::kHTTPSFromHost) key = loadPinnedKey(context, osName);
  HttpsClient client(context);
  return publishedDigest(client, source, key, source.URL, source.ChecksumURL).digest;
}

void ensureBaseImage(const std::string& osName) {
  std::string cachePath = imagePath(osName);
  if (pathExists(cachePath)) {
    judgePlacedImage(cachePath);
    return;
  }
  Fd lock;
  lockImageDownload(osName, lock);
  if (pathExists(cachePath)) return;
  DownloadedImage image;
  fetchVerifiedImage(osName, lookupOS(osName), image);
  commitImage(osName, image);
}

std::string fileIdentity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
         std::to_string(st.st_size) + " " +
         std::to_string(static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL +
                        st.st_mtim.tv_nsec);
}

bool keptDigestHolds(const std::string& path) {
  if (!entryExists(path + ".sha256") && !entryExists(path + ".sha512")) return false;
  std::string kept = readFileTrim(path + kIdentitySuffix);
  return isMissing(kept) || kept == fileIdentity(path);
}

std::string keptProof(const std::string& path) {
  std::string proof = readFileTrim(path + kProofSuffix);
  if (proof.rfind("signature ", 0) == 0) return "signature";
  if (proof.rfind("https ", 0) == 0) return "https";
  return "checksum";
}

void proveKeptDigest(const std::string& osName) {
  OSImage image = lookupOS(osName);
  const std::string cachePath = imagePath(osName);
  const std::string context = "verify " + cachePath;
  PinnedKey key;
  if (image.Proof != ListProof::kHTTPSFromHost) key = loadPinnedKey(context, osName);
  HttpsClient client(context);
  PublishedDigest published = publishedDigest(client, image, key, image.URL, image.ChecksumURL);
  checkImageSignature(client, image, key, image.URL, cachePath);
  std::string kept = readFileTrim(imageDigestPath(osName));
  if (published.digest != kept) {
    fatal(context + ": the digest kept beside it is not the one the distribution's list " +
          image.ChecksumURL + " gives\nkept:      " + kept + "\npublished: " + published.digest);
  }
  replaceFile(cachePath + kProofSuffix, published.proof);
}

void recordImageIdentity(const std::string& path) {
  tryReplaceFile(path + kIdentitySuffix, fileIdentity(path));
}

}  // namespace korvel
