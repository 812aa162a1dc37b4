/*
 * Builds the paths of a guest's files out of the VM root, the guest's name and a fixed file name.
 * Each path function joins its file name to vmDir, and joinPath passes what it joined through
 * cleanPath. Cleaning works on the text alone: the file system is not asked, so symbolic links are
 * not followed and the path need not exist.
 */
#include "store/vm_paths.h"

#include <algorithm>
#include <vector>

namespace korvel {

namespace {

// Whether cleanPath would give `path` back as it is: no empty, "." or ".." element, no
// trailing "/". Nearly every path the program makes is such one.
bool alreadyClean(std::string_view path) {
  if (path.empty()) return false;
  size_t pos = path.front() == '/' ? 1 : 0;
  // "/" alone is clean; without this the loop would take the nothing after it for an empty
  // element.
  if (pos == path.size()) return true;
  for (;;) {
    size_t end = std::min(path.find('/', pos), path.size());
    std::string_view elem = path.substr(pos, end - pos);
    // A trailing "/" is caught here too: after "a/" the last element is empty.
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (end == path.size()) return true;
    pos = end + 1;
  }
}

}  // namespace

// Splits at "/" and keeps a stack of elements that ".." pops. "a/../../b/./c/" gives "../b/c": the
// first ".." removes "a", the second has nothing to remove and is counted. The views in the stack
// point into `path`, which must outlive the loop below.
std::string cleanPath(std::string_view path) {
  if (alreadyClean(path)) return std::string(path);
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> kept;
  size_t leadingUps = 0;  // ".." elements of a relative path that nothing before them cancels
  size_t pos = 0;
  // Ends because pos goes one past the size after the last element; a pos equal to the size only
  // yields an empty element, which is skipped.
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view elem = path.substr(pos, end - pos);
    pos = end + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // With nothing left to pop, ".." is dropped in a rooted path, so "/../x" gives "/x"; a
      // relative path has to keep it.
      if (!kept.empty()) {
        kept.pop_back();
      } else if (!rooted) {
        ++leadingUps;
      }
      continue;
    }
    kept.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < leadingUps; ++i) out += i == 0 ? ".." : "/..";
  for (std::string_view elem : kept) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += elem;
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    // Skipped before the separator is added, so that {"", "a"} gives "a" and not the rooted "/a".
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  // cleanPath would turn the empty string into ".", hence the case of its own.
  return joined.empty() ? "" : cleanPath(joined);
}

std::string vmDir(std::string_view name) { return joinPath({vmsDir, name}); }
// vmDir is clean already, so the second cleaning in these functions normally ends in alreadyClean.
std::string pidFile(std::string_view name) { return joinPath({vmDir(name), kPidFileName}); }
std::string diskPath(std::string_view name) { return joinPath({vmDir(name), kDiskFileName}); }
std::string seedISOPath(std::string_view name) { return joinPath({vmDir(name), kSeedFileName}); }
std::string vmPubKeyPath(std::string_view name) { return joinPath({vmDir(name), kPubKeyFileName}); }
std::string vmIPPath(std::string_view name) { return joinPath({vmDir(name), kIPFileName}); }
std::string vmMACPath(std::string_view name) { return joinPath({vmDir(name), kMACFileName}); }
std::string osNamePath(std::string_view name) { return joinPath({vmDir(name), kOSNameFileName}); }
std::string vncPortPath(std::string_view name) { return joinPath({vmDir(name), kVNCPortFileName}); }
std::string vmCPUsPath(std::string_view name) { return joinPath({vmDir(name), kCPUsFileName}); }
std::string vmMemoryPath(std::string_view name) { return joinPath({vmDir(name), kMemoryFileName}); }
std::string knownHostsPath(std::string_view name) {
  return joinPath({vmDir(name), kKnownHostsFileName});
}
std::string hostKeysDir(std::string_view name) { return joinPath({vmDir(name), kHostKeysDirName}); }
std::string consoleLogPath(std::string_view name) {
  return joinPath({vmDir(name), kConsoleLogFileName});
}
std::string autostartPath(std::string_view name) {
  return joinPath({vmDir(name), kAutostartFileName});
}

std::string ownUserDataPath(std::string_view name) {
  return joinPath({vmDir(name), kOwnUserDataFileName});
}

std::string protectedPath(std::string_view name) {
  return joinPath({vmDir(name), kProtectedFileName});
}

}  // namespace korvel
