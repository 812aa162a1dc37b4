// A refresh never swaps a base under an overlay. The old base is first kept by a hard link
// under a name of its own, then each overlay on it is pointed at that name (an unsafe rebase:
// the bytes behind the name are the same, only the name changes), and only then does the new
// image take the catalogue's path. A crash or Ctrl-C at any point leaves every overlay naming
// a file that holds the bytes it was made on.
#include "commands/image_refresh.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "store/guest_lock.h"
#include "store/image_cache.h"
#include "store/kept_bases.h"
#include "store/liveness.h"
#include "store/os_images.h"
#include "store/qcow2.h"
#include "store/state_files.h"
#include "store/tool_failure.h"
#include "store/vm_paths.h"
#include "sys/digest.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"
#include "sys/json.h"
#include "sys/run.h"

namespace korvel {

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

std::string shortDigest(const std::string& digest) { return digest.substr(0, 16) + "..."; }

// A guest whose disk cannot be read may rest on any base: nothing moves or goes then.
void refuseUnreadable(const BaseUse& use, const std::string& what) {
  if (use.unreadable.empty()) return;
  fatal(what + ": the disk of " + joined(use.unreadable) +
        ", so which base it rests on is unknown; nothing was changed");
}

// The guests of `use` on `base` that run, each locked first so that none starts meanwhile.
std::vector<std::string> lockedRunningGuests(const BaseUse& use, const std::string& base) {
  std::vector<std::string> running;
  auto it = use.guests.find(base);
  if (it == use.guests.end()) return running;
  for (const std::string& name : it->second) {
    lockGuest(name);
    if (vmRunning(name)) running.push_back(name);
  }
  return running;
}

// Keeps the base at `cachePath` (whose digest is `digest`) under its kept name, with its digest
// beside it; returns the kept path.
std::string keepOldBase(const std::string& osName, const std::string& digest) {
  const OSImage entry = lookupOS(osName);
  const std::string cachePath = imagePath(osName);
  const std::string kept = joinPath({imagesDir, keptBaseName(entry.Filename, digest)});
  struct stat now {};
  struct stat old {};
  if (::stat(cachePath.c_str(), &now) != 0) fatalSys("stat", cachePath);
  if (::lstat(kept.c_str(), &old) == 0) {
    // Left by a refresh that stopped before the new image took the catalogue's path (the link
    // of an image placed by hand as a symbolic link is one too, naming the same file).
    if (::stat(kept.c_str(), &old) != 0 || old.st_dev != now.st_dev || old.st_ino != now.st_ino) {
      fatal("refresh " + osName + ": " + kept + " exists and is another file than " + cachePath +
            "; nothing was changed");
    }
  } else if (::link(cachePath.c_str(), kept.c_str()) != 0) {
    fatalSys("link", kept);
  }
  replaceFile(kept + "." + entry.Digest, digest);
  std::string proof;
  if (tryReadFile(cachePath + kProofSuffix, proof, 4096)) replaceFile(kept + kProofSuffix, proof);
  recordImageIdentity(kept);
  syncFileAndDirectory(kept);
  return kept;
}

// Points guest `name`'s overlay at `kept`, which holds the same bytes as the base it names.
void rebaseOnto(const std::string& name, const std::string& kept) {
  const std::string disk = diskPath(name);
  RunResult r = run({"qemu-img", "rebase", "-u", "-f", "qcow2", "-F", "qcow2", "-b", kept, disk});
  if (!r.succeeded()) {
    fatal(withStartFailure("refresh: qemu-img could not point " + disk + " at " + kept +
                               " (the catalogue's image was left as it was):\n" + r.output,
                           r, "qemu-img"));
  }
  std::optional<Qcow2Facts> facts = readQcow2Facts(disk);
  if (!facts || facts->backingFile != kept) {
    fatal("refresh: " + disk + " does not name " + kept +
          " after its rebase; the catalogue's image was left as it was");
  }
  syncFileAndDirectory(disk);
}

// One OS's refresh; true when it did what it says.
bool refreshOne(const std::string& osName) {
  const OSImage entry = lookupOS(osName);
  const std::string cachePath = imagePath(osName);
  const char* os = osName.c_str();
  if (!pathExists(cachePath)) {
    std::printf("%s: not cached; the next create downloads the newest\n", os);
    return true;
  }
  std::string why;
  std::optional<OSImage> source = movingImage(osName, why);
  if (!source) {
    std::printf("%s: not refreshed: %s\n", os, why.c_str());
    return true;
  }
  Fd download;
  lockImageDownload(osName, download);
  std::string kept = readFileTrim(imageDigestPath(osName));
  if (isMissing(kept) || !keptDigestHolds(cachePath)) kept = fileDigest(cachePath, entry.Digest);
  const std::string published = fetchPublishedDigest(osName, *source);
  if (published == kept) {
    std::printf("%s: up to date (%s %s)\n", os, entry.Digest.c_str(), shortDigest(kept).c_str());
    return true;
  }
  // Said before a download that could not be used.
  BaseUse use = baseUse();
  refuseUnreadable(use, "refresh " + osName);
  std::vector<std::string> running = lockedRunningGuests(use, cachePath);
  if (!running.empty()) {
    std::printf("%s: not refreshed: %s run%s on its base; stop %s first\n", os,
                joined(running).c_str(), running.size() == 1 ? "s" : "",
                running.size() == 1 ? "it" : "them");
    return false;
  }
  std::printf("%s: %s publishes a newer image (%s %s)\n", os, source->URL.c_str(),
              entry.Digest.c_str(), shortDigest(published).c_str());
  std::fflush(stdout);
  DownloadedImage fresh;
  fetchVerifiedImage(osName, *source, fresh);

  // From here on no overlay on the base comes or goes but by this command.
  Fd bases = holdBaseImages(true);
  use = baseUse();
  refuseUnreadable(use, "refresh " + osName);
  running = lockedRunningGuests(use, cachePath);
  if (!running.empty()) {
    std::printf("%s: not refreshed: %s started meanwhile; stop %s first\n", os,
                joined(running).c_str(), running.size() == 1 ? "it" : "them");
    return false;
  }
  const std::string keptPath = keepOldBase(osName, kept);
  std::printf("%s: the old base is kept as %s\n", os, keptPath.c_str());
  auto it = use.guests.find(cachePath);
  for (const std::string& name : it != use.guests.end() ? it->second : std::vector<std::string>{}) {
    rebaseOnto(name, keptPath);
    std::printf("%s: %s now rests on %s\n", os, name.c_str(), keptPath.c_str());
  }
  commitImage(osName, fresh);
  std::printf("%s: refreshed; new guests get %s %s\n", os, entry.Digest.c_str(),
              shortDigest(fresh.digest).c_str());
  return true;
}

uint64_t fileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::string mebibytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
  return text;
}

}  // namespace

int refreshImages(const std::vector<std::string>& osNames) {
  for (const std::string& os : osNames) {
    if (!isCatalogueKey(os)) fatal("unsupported OS: " + os);
  }
  std::vector<std::string> all;
  for (const auto& [key, entry] : osImages) all.push_back(key);
  int status = 0;
  for (const std::string& os : osNames.empty() ? all : osNames) {
    if (!refreshOne(os)) status = 2;
  }
  return status;
}

int pruneImages(bool dryRun, bool asJSON) {
  Fd bases = holdBaseImages(true);
  BaseUse use = baseUse();
  refuseUnreadable(use, "prune");
  Json removed = Json::array();
  int count = 0;
  for (const std::string& path : keptBasePaths()) {
    auto it = use.guests.find(path);
    if (it != use.guests.end()) continue;
    const OSImage entry = lookupOS(keptBaseOS(path.substr(path.rfind('/') + 1)));
    const uint64_t size = fileSize(path);
    ++count;
    if (!dryRun) {
      removeFileDurably(path + "." + entry.Digest);
      removeFileDurably(path + kIdentitySuffix);
      removeFileDurably(path + kProofSuffix);
      removeFileDurably(path);
    }
    if (asJSON) {
      removed.push_back(Json::object({{"path", path}, {"size", size}}));
    } else {
      std::printf("%s %s (%s)\n", dryRun ? "would remove" : "removed", path.c_str(),
                  mebibytes(size).c_str());
    }
  }
  if (asJSON) {
    Json doc = Json::object({{"schema", 1}, {"dry_run", dryRun}, {"removed", std::move(removed)}});
    std::printf("%s\n", doc.dump().c_str());
  } else if (count == 0) {
    std::fputs("No kept base images that no guest rests on.\n", stdout);
  }
  return 0;
}

}  // namespace korvel
