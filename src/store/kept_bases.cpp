/*
 * Names kept base images, finds them in the cache and tells which guests rest on which base.
 * keptBaseName and keptBaseOS are two halves of one naming rule and must change together, because
 * keptBasePaths lists only what keptBaseOS recognises. A caller that acts on these lists needs the
 * lock from holdBaseImages first, or an overlay may move in between.
 */
#include "store/kept_bases.h"

#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "store/guest_names.h"
#include "store/lock_files.h"
#include "store/os_images.h"
#include "store/qcow2.h"
#include "store/vm_paths.h"
#include "sys/lock_wait.h"

namespace korvel {

namespace {

constexpr std::string_view kQcow2Suffix = ".qcow2";

std::string stemOf(std::string_view filename) {
  if (filename.size() > kQcow2Suffix.size() &&
      filename.substr(filename.size() - kQcow2Suffix.size()) == kQcow2Suffix) {
    filename.remove_suffix(kQcow2Suffix.size());
  }
  return std::string(filename);
}

}  // namespace

std::string keptBaseName(const std::string& filename, const std::string& digest) {
  return stemOf(filename) + "@" + digest.substr(0, kKeptDigestDigits) + std::string(kQcow2Suffix);
}

std::string keptBaseOS(std::string_view name) {
  for (const auto& [key, entry] : osImages) {
    const std::string prefix = stemOf(entry.Filename) + "@";
    // The exact length comes first and keeps the substr calls in range: for "debian-13@" it is 10
    // + 12 + 6 = 28 characters.
    if (name.size() != prefix.size() + kKeptDigestDigits + kQcow2Suffix.size() ||
        name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - kQcow2Suffix.size()) != kQcow2Suffix) {
      continue;
    }
    std::string_view digits = name.substr(prefix.size(), kKeptDigestDigits);
    if (std::all_of(digits.begin(), digits.end(),
                    [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
      return key;
    }
  }
  return "";
}

std::vector<std::string> keptBasePaths() {
  std::vector<std::string> paths;
  DIR* dir = ::opendir(std::string(imagesDir).c_str());
  // A directory that cannot be opened counts as one without kept bases.
  if (dir == nullptr) return paths;
  while (dirent* e = ::readdir(dir)) {
    if (!keptBaseOS(e->d_name).empty()) paths.push_back(joinPath({imagesDir, e->d_name}));
  }
  ::closedir(dir);
  std::sort(paths.begin(), paths.end());
  return paths;
}

BaseUse baseUse() {
  BaseUse use;
  for (const std::string& name : listVMNames()) {
    const std::string disk = diskPath(name);
    struct stat st {};
    // Only ENOENT means no disk; after another failure the read below is still tried, and the
    // guest is listed as unreadable if that fails too.
    if (::lstat(disk.c_str(), &st) != 0 && errno == ENOENT) continue;  // no disk yet
    std::optional<Qcow2Facts> facts = readQcow2Facts(disk);
    if (!facts) {
      use.unreadable.push_back(name + " (" + disk + " is no readable qcow2 image)");
      continue;
    }
    // The key is the name just as the overlay's header spells it. A disk without a backing file
    // appears in neither list.
    if (!facts->backingFile.empty()) use.guests[facts->backingFile].push_back(name);
  }
  return use;
}

Fd holdBaseImages(bool exclusive) {
  const std::string key = "image-bases";
  Fd lock = openLockFile(key);
  bool told = false;
  // flock ties a lock to the open file description and each call opens its own, so a caller
  // already holding it shared would wait for itself when asking for it exclusively.
  lockOrWait(lock.get(), std::string(kLockDir) + "/" + key,
             exclusive ? "the commands making guests on the base images to finish"
                       : "a refresh or prune of the base images to finish",
             told, exclusive ? LOCK_EX : LOCK_SH);
  return lock;
}

}  // namespace korvel
