// What info shows is read from the state files and from the disk's and the seed's own headers,
// never by running a tool, so that it costs about what list costs and never waits: every
// reader below is bounded and opens without blocking.
#include "report/info.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <optional>

#include "provision/ipv4.h"
#include "provision/user_data.h"
#include "report/list.h"
#include "store/guest_names.h"
#include "store/guest_sizes.h"
#include "store/image_cache.h"
#include "store/liveness.h"
#include "store/os_images.h"
#include "store/qcow2.h"
#include "store/run_state.h"
#include "store/seed_image.h"
#include "store/state_files.h"
#include "store/vm_paths.h"
#include "sys/decimal.h"
#include "sys/digest.h"
#include "sys/fd.h"
#include "sys/file_io.h"
#include "sys/json.h"
#include "sys/unicode.h"

namespace korvel {

namespace {

// Which of a guest's files are in its directory, from one read of it, so that info opens only
// those that are there: an open that fails costs about what one that succeeds does, and a
// guest without sizes, a mark or user-data of its own has none of those files. When the
// directory cannot be read whole into the buffer, every file counts as there.
class Entries {
 public:
  explicit Entries(int dirfd) {
    // Reused by every guest of a listing; a guest's directory holds a few hundred bytes.
    static char buffer[8192];
    long n = dirfd < 0 ? -1 : ::syscall(SYS_getdents64, dirfd, buffer, sizeof buffer);
    // The kernel stops only where the next entry would not fit: with room for the longest
    // one left, the directory was read whole.
    if (n < 0 || static_cast<size_t>(n) > sizeof buffer - 300) return;
    present_ = 0;
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buffer + at);
      for (size_t i = 0; i < std::size(kNames); ++i) {
        if (std::strcmp(e->d_name, kNames[i]) == 0) present_ |= 1u << i;
      }
      at += e->d_reclen;
    }
  }
  bool has(const char* name) const {
    for (size_t i = 0; i < std::size(kNames); ++i) {
      if (std::strcmp(name, kNames[i]) == 0) return (present_ >> i & 1u) != 0;
    }
    return true;
  }

 private:
  static constexpr const char* kNames[] = {kPidFileName,     kDiskFileName,       kSeedFileName,
                                           kIPFileName,      kMACFileName,        kOSNameFileName,
                                           kVNCPortFileName, kProtectedFileName,  kCPUsFileName,
                                           kMemoryFileName,  kOwnUserDataFileName};
  uint32_t present_ = ~0u;
};

std::optional<std::string> stateValue(int dirfd, const Entries& entries, const char* file) {
  if (!entries.has(file)) return std::nullopt;
  std::string value = readFileTrimAt(dirfd, file);
  if (isMissing(value)) return std::nullopt;
  return value;
}

std::optional<long long> portValue(const std::optional<std::string>& text) {
  std::optional<uint64_t> port = text ? plainDecimal(*text, 5) : std::nullopt;
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  return static_cast<long long>(*port);
}

// A size state file's number: the default when the file is absent, null when it holds none.
std::optional<long long> sizeValue(int dirfd, const Entries& entries, const char* file,
                                   int fallback) {
  if (!entries.has(file)) return fallback;
  std::string text;
  if (!tryReadFileAt(dirfd, file, text, kStateFileLimit)) {
    return errno == ENOENT ? std::optional<long long>(fallback) : std::nullopt;
  }
  std::optional<int64_t> n = parseSize(text);
  return n ? std::optional<long long>(*n) : std::nullopt;
}

// Whether the download verified the cached image at `path`: it kept a digest beside it, for
// the file that is there now. Asked once per image for a whole listing.
bool verifiedImage(const std::string& path) {
  static std::map<std::string, bool> known;
  auto it = known.find(path);
  if (it != known.end()) return it->second;
  bool verified = keptDigestHolds(path);
  known.emplace(path, verified);
  return verified;
}

// The running guest's pid: the lock holder where it can be seen, else the number in the file.
std::optional<long long> runningPid(int dirfd) {
  PidFile file;
  if (!openPidFileAt(dirfd, kPidFileName, file)) return std::nullopt;
  pid_t holder = pidFileLockHolder(file.fd.get());
  if (holder > 0) return holder;
  pid_t named = plainPid(file.text);
  return named != 0 ? std::optional<long long>(named) : std::nullopt;
}

// The size and digest of the guest's own user-data, never its content; null when it has none.
Json ownUserDataFacts(int dirfd, const Entries& entries) {
  if (!entries.has(kOwnUserDataFileName)) return Json();
  struct stat st {};
  if (::fstatat(dirfd, kOwnUserDataFileName, &st, AT_SYMLINK_NOFOLLOW) != 0) return Json();
  Json facts = Json::object();
  facts["size"] = static_cast<uint64_t>(st.st_size);
  facts["sha256"] = nullptr;
  std::string text;
  if (tryReadFileAt(dirfd, kOwnUserDataFileName, text, kUserDataLimit)) {
    Digest digest("sha256", "info: the digest of " + std::string(kOwnUserDataFileName));
    if (digest.update(text)) facts["sha256"] = digest.hex();
    facts["size"] = static_cast<uint64_t>(text.size());
  }
  return facts;
}

// One guest as the JSON object of schema 1 (doc/info.schema.json).
// Every fact but the state and the pid, which guestState's caller fills in (see stateFrom).
Json guestFacts(const std::string& name, int dirfd, const Entries& entries) {
  Json g = Json::object();
  g["name"] = name;
  g["state"] = nullptr;
  g["paused"] = nullptr;
  struct stat mark {};
  g["protected"] = entries.has(kProtectedFileName) &&
                   ::fstatat(dirfd, kProtectedFileName, &mark, AT_SYMLINK_NOFOLLOW) == 0;
  auto os = stateValue(dirfd, entries, kOSNameFileName);
  g["os"] = Json(os);
  std::string user = os ? lookupOS(*os).User : "";
  g["user"] = user.empty() ? Json() : Json(user);
  auto address = stateValue(dirfd, entries, kIPFileName);
  g["address"] = Json(address);
  auto value = address ? ipv4Value(*address) : std::nullopt;
  g["address_dotted"] = value ? Json(dottedIPv4(*address)) : Json();
  g["mac"] = Json(stateValue(dirfd, entries, kMACFileName));
  g["pid"] = nullptr;
  g["vnc_port"] = Json(portValue(stateValue(dirfd, entries, kVNCPortFileName)));
  g["cpus"] = Json(sizeValue(dirfd, entries, kCPUsFileName, kDefaultCPUs));
  g["memory_mib"] = Json(sizeValue(dirfd, entries, kMemoryFileName, kDefaultMemoryMiB));
  g["disk_path"] = diskPath(name);
  auto facts = entries.has(kDiskFileName) ? readQcow2Facts(kDiskFileName, dirfd) : std::nullopt;
  g["disk_virtual_size"] = facts ? Json(facts->virtualSize) : Json();
  g["disk_used_bytes"] = facts ? Json(facts->usedBytes) : Json();
  struct stat st {};
  if (!facts && entries.has(kDiskFileName) && ::fstatat(dirfd, kDiskFileName, &st, 0) == 0 &&
      S_ISREG(st.st_mode)) {
    g["disk_used_bytes"] = static_cast<uint64_t>(st.st_blocks) * 512;  // there, but no qcow2
  }
  bool based = facts && !facts->backingFile.empty();
  g["base_image"] = based ? Json(facts->backingFile) : Json();
  g["base_image_verified"] = based ? Json(verifiedImage(facts->backingFile)) : Json();
  time_t built = 0;
  g["instance_id"] =
      entries.has(kSeedFileName) ? Json(seedInstanceID(kSeedFileName, &built, dirfd)) : Json();
  g["seed_built"] = built != 0 ? Json(utcTime(built)) : Json();
  g["user_data"] = ownUserDataFacts(dirfd, entries);
  return g;
}

std::string textOf(const Json& value) {
  if (value.isNull()) return "-";
  if (const Json* reason = value.find("reason")) {
    const Json* status = value.find("status");
    return reason->string() + " (QEMU status " + (status ? status->string() : "") + ")";
  }
  if (const Json* digest = value.find("sha256")) {
    const Json* size = value.find("size");
    return (size ? size->dump(-1) : "?") + " bytes, sha256 " +
           (digest->isString() ? digest->string() : "unreadable");
  }
  if (value.isString()) return value.string();
  if (value.isBool()) return value.boolean() ? "yes" : "no";
  return value.dump(-1);
}

// The fields in the order a person reads them; JSON keeps the same names.
constexpr const char* kFieldOrder[] = {"name",
                                       "state",
                                       "paused",
                                       "protected",
                                       "os",
                                       "user",
                                       "address",
                                       "address_dotted",
                                       "mac",
                                       "pid",
                                       "vnc_port",
                                       "cpus",
                                       "memory_mib",
                                       "disk_path",
                                       "disk_virtual_size",
                                       "disk_used_bytes",
                                       "base_image",
                                       "base_image_verified",
                                       "instance_id",
                                       "seed_built",
                                       "user_data"};

void printBlock(const Json& g, bool first, bool terminal) {
  std::string out = first ? "" : "\n";
  for (const char* key : kFieldOrder) {
    const Json* field = g.find(key);
    std::string value = field != nullptr ? textOf(*field) : "-";
    out += std::string(key) + ": " + (terminal ? showableOnTerminal(value) : value) + "\n";
  }
  std::fputs(out.c_str(), stdout);
}

void reportAbsent(const std::string& name) {
  std::fprintf(stderr, "korvel-se: no VM named \"%s\"; `korvel-se list` shows the guests\n",
               name.c_str());
}

// The state of the entry of the VM root open at `dirfd` (-1 when it cannot be opened).
GuestState stateIn(int dirfd) {
  if (dirfd < 0) return GuestState::kIncomplete;
  if (vmRunningIn(dirfd)) return GuestState::kRunning;
  // The disk and the seed must be regular files, as guestFacts reads them.
  struct stat disk {};
  struct stat seed {};
  if (::fstatat(dirfd, kDiskFileName, &disk, 0) != 0 || !S_ISREG(disk.st_mode) ||
      ::fstatat(dirfd, kSeedFileName, &seed, 0) != 0 || !S_ISREG(seed.st_mode)) {
    return GuestState::kIncomplete;
  }
  return GuestState::kStopped;
}

// stateIn, from what guestFacts found of the disk and the seed.
GuestState stateFrom(int dirfd, const Entries& entries, const Json& g) {
  if (dirfd < 0) return GuestState::kIncomplete;
  if (entries.has(kPidFileName) && vmRunningIn(dirfd)) return GuestState::kRunning;
  const Json* used = g.find("disk_used_bytes");
  const Json* built = g.find("seed_built");
  if (used == nullptr || used->isNull() || built == nullptr || built->isNull()) {
    return GuestState::kIncomplete;
  }
  return GuestState::kStopped;
}

// The guest's directory, opened once for all its files' reads (-1 for an entry that is no
// directory).
Fd openGuestDir(const std::string& name) {
  static const Fd root(::open(std::string(vmsDir).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid() || name.find('/') != std::string::npos) {
    return Fd(::open(vmDir(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  return Fd(::openat(root.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

std::string utcTime(time_t when) {
  struct tm t {};
  gmtime_r(&when, &t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &t);
  return buf;
}

GuestState guestState(const std::string& name) {
  if (!entryExists(vmDir(name))) return GuestState::kAbsent;
  return stateIn(openGuestDir(name).get());
}

const char* guestStateWord(GuestState state) {
  switch (state) {
    case GuestState::kRunning:
      return "running";
    case GuestState::kStopped:
      return "stopped";
    case GuestState::kIncomplete:
      return "incomplete";
    case GuestState::kAbsent:
      break;
  }
  return "absent";
}

int statusCommand(const std::string& name, bool asJSON) {
  GuestState state = guestState(name);
  RunState run;
  // Running, as far as the pid file tells; QEMU may hold it paused all the same.
  if (state == GuestState::kRunning) run = guestRunState(name);
  const bool paused = run.held();
  const std::string word = paused ? "paused" : guestStateWord(state);
  if (asJSON) {
    Json doc = Json::object(
        {{"schema", 1},
         {"name", name},
         {"state", word},
         {"paused",
          paused ? Json::object({{"status", run.status}, {"reason", run.reason}}) : Json()}});
    std::printf("%s\n", doc.dump().c_str());
  } else {
    std::printf("%s\n", word.c_str());
    if (paused) {
      std::fprintf(stderr,
                   "korvel-se: VM %s is paused (%s): %s; korvel-se resume %s lets it go on\n",
                   name.c_str(), run.status.c_str(), run.reason.c_str(), name.c_str());
    }
  }
  if (paused) return kStatusPaused;
  switch (state) {
    case GuestState::kRunning:
      return 0;
    case GuestState::kStopped:
    case GuestState::kIncomplete:
      return 3;
    case GuestState::kAbsent:
      break;
  }
  return 4;
}

int infoCommand(const std::vector<std::string>& names, bool asJSON, bool askQEMU) {
  bool all = names.empty();
  std::vector<std::string> chosen = all ? listVMNames() : names;
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  Json guests = Json::array();
  int status = 0;
  bool first = true;
  for (const std::string& name : chosen) {
    if (!all && !entryExists(vmDir(name))) {
      reportAbsent(name);
      status = 4;
      continue;
    }
    Fd dir = openGuestDir(name);
    const Entries entries(dir.get());
    Json g = guestFacts(name, dir.get(), entries);
    if (g["address_dotted"].string() == lanGateway) {
      // Made before the gateway's address was refused: it answers for the host on br0.
      std::fprintf(stderr,
                   "korvel-se: VM %s has the gateway's address %s, which is the host's on br0; "
                   "give it another with korvel-se update-cloud %s --ip <address>\n",
                   name.c_str(), std::string(lanGateway).c_str(), name.c_str());
    }
    GuestState state = stateFrom(dir.get(), entries, g);
    g["state"] = guestStateWord(state);
    if (state == GuestState::kRunning) {
      g["pid"] = Json(runningPid(dir.get()));
      RunState run = askQEMU ? guestRunState(name) : RunState{};
      if (run.held()) {
        g["paused"] = Json::object({{"status", run.status}, {"reason", run.reason}});
      }
    }
    if (asJSON) {
      guests.push_back(std::move(g));
    } else {
      printBlock(g, first, terminal);
      first = false;
    }
  }
  if (asJSON) {
    Json doc = Json::object({{"schema", 1}, {"guests", std::move(guests)}});
    // Names and state files may hold bytes that are not UTF-8: they become U+FFFD, so that
    // the document is always valid JSON.
    std::string text = doc.dump();
    std::printf("%s\n", text.c_str());
  }
  return status;
}

}  // namespace korvel
