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
#include "sys/json_writer.h"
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
      const std::string_view entry(e->d_name);
      for (size_t i = 0; i < std::size(kNames); ++i) {
        if (entry == kNames[i]) present_ |= 1u << i;
      }
      at += e->d_reclen;
    }
  }
  bool has(const char* name) const {
    for (size_t i = 0; i < std::size(kNames); ++i) {
      if (name == kNames[i].data() || name == kNames[i]) return (present_ >> i & 1u) != 0;
    }
    return true;
  }

 private:
  static constexpr std::string_view kNames[] = {
      kPidFileName,  kDiskFileName,   kSeedFileName,       kIPFileName,
      kMACFileName,  kOSNameFileName, kVNCPortFileName,    kProtectedFileName,
      kCPUsFileName, kMemoryFileName, kOwnUserDataFileName};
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

// The size of the guest's own user-data and its digest (none when it cannot be read), never
// its content.
struct UserDataFacts {
  uint64_t size = 0;
  std::optional<std::string> sha256;
};

std::optional<UserDataFacts> ownUserDataFacts(int dirfd, const Entries& entries) {
  if (!entries.has(kOwnUserDataFileName)) return std::nullopt;
  struct stat st {};
  if (::fstatat(dirfd, kOwnUserDataFileName, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  UserDataFacts facts;
  facts.size = static_cast<uint64_t>(st.st_size);
  std::string text;
  if (tryReadFileAt(dirfd, kOwnUserDataFileName, text, kUserDataLimit)) {
    Digest digest("sha256", "info: the digest of " + std::string(kOwnUserDataFileName));
    if (digest.update(text)) facts.sha256 = digest.hex();
    facts.size = static_cast<uint64_t>(text.size());
  }
  return facts;
}

// What info tells of one guest (doc/info.schema.json); absent values are null.
struct GuestView {
  std::string name;
  const char* state = "incomplete";
  std::optional<RunState> paused;  // only a guest QEMU holds
  bool isProtected = false;
  std::optional<std::string> os;
  std::optional<std::string> user;
  std::optional<std::string> address;
  std::optional<std::string> addressDotted;
  std::optional<std::string> mac;
  std::optional<long long> pid;
  std::optional<long long> vncPort;
  std::optional<long long> cpus;
  std::optional<long long> memoryMiB;
  std::string diskPath;
  std::optional<uint64_t> diskVirtualSize;
  std::optional<uint64_t> diskUsedBytes;
  std::optional<std::string> baseImage;
  std::optional<bool> baseImageVerified;
  std::optional<std::string> instanceID;
  std::optional<std::string> seedBuilt;
  std::optional<UserDataFacts> userData;
};

// The fields in the order a person reads them, under the names JSON gives them too.
template <typename Out>
void describe(const GuestView& g, Out& out) {
  out.field("name", g.name);
  out.field("state", std::string_view(g.state));
  out.field("paused", g.paused);
  out.field("protected", g.isProtected);
  out.field("os", g.os);
  out.field("user", g.user);
  out.field("address", g.address);
  out.field("address_dotted", g.addressDotted);
  out.field("mac", g.mac);
  out.field("pid", g.pid);
  out.field("vnc_port", g.vncPort);
  out.field("cpus", g.cpus);
  out.field("memory_mib", g.memoryMiB);
  out.field("disk_path", g.diskPath);
  out.field("disk_virtual_size", g.diskVirtualSize);
  out.field("disk_used_bytes", g.diskUsedBytes);
  out.field("base_image", g.baseImage);
  out.field("base_image_verified", g.baseImageVerified);
  out.field("instance_id", g.instanceID);
  out.field("seed_built", g.seedBuilt);
  out.field("user_data", g.userData);
}

// Every fact but the state and the pid, which the caller fills in (see stateFrom).
GuestView readGuest(const std::string& name, int dirfd, const Entries& entries) {
  GuestView g;
  g.name = name;
  struct stat mark {};
  g.isProtected = entries.has(kProtectedFileName) &&
                  ::fstatat(dirfd, kProtectedFileName, &mark, AT_SYMLINK_NOFOLLOW) == 0;
  g.os = stateValue(dirfd, entries, kOSNameFileName);
  if (auto os = g.os ? osImages.find(*g.os) : osImages.end(); os != osImages.end()) {
    if (!os->second.User.empty()) g.user = os->second.User;
  }
  g.address = stateValue(dirfd, entries, kIPFileName);
  if (auto value = g.address ? ipv4Value(*g.address) : std::nullopt) {
    g.addressDotted = dottedIPv4(*value);
  }
  g.mac = stateValue(dirfd, entries, kMACFileName);
  g.vncPort = portValue(stateValue(dirfd, entries, kVNCPortFileName));
  g.cpus = sizeValue(dirfd, entries, kCPUsFileName, kDefaultCPUs);
  g.memoryMiB = sizeValue(dirfd, entries, kMemoryFileName, kDefaultMemoryMiB);
  g.diskPath = diskPath(name);
  auto facts = entries.has(kDiskFileName) ? readQcow2Facts(kDiskFileName, dirfd) : std::nullopt;
  if (facts) {
    g.diskVirtualSize = facts->virtualSize;
    g.diskUsedBytes = facts->usedBytes;
    if (!facts->backingFile.empty()) {
      g.baseImageVerified = verifiedImage(facts->backingFile);
      g.baseImage = std::move(facts->backingFile);
    }
  } else if (struct stat st{}; entries.has(kDiskFileName) &&
                               ::fstatat(dirfd, kDiskFileName, &st, 0) == 0 &&
                               S_ISREG(st.st_mode)) {
    g.diskUsedBytes = static_cast<uint64_t>(st.st_blocks) * 512;  // there, but no qcow2
  }
  time_t built = 0;
  if (entries.has(kSeedFileName)) g.instanceID = seedInstanceID(kSeedFileName, &built, dirfd);
  if (built != 0) g.seedBuilt = utcTime(built);
  g.userData = ownUserDataFacts(dirfd, entries);
  return g;
}

// The fields as members of the guest's JSON object.
class JsonFields {
 public:
  explicit JsonFields(JsonWriter& writer) : writer_(writer) {}
  template <typename T>
  void field(std::string_view key, const T& value) {
    writer_.member(key, value);
  }
  void field(std::string_view key, const std::optional<RunState>& run) {
    writer_.key(key);
    if (!run) return writer_.value(nullptr);
    writer_.beginObject();
    writer_.member("status", run->status);
    writer_.member("reason", run->reason);
    writer_.endObject();
  }
  void field(std::string_view key, const std::optional<UserDataFacts>& facts) {
    writer_.key(key);
    if (!facts) return writer_.value(nullptr);
    writer_.beginObject();
    writer_.member("size", facts->size);
    writer_.member("sha256", facts->sha256);
    writer_.endObject();
  }

 private:
  JsonWriter& writer_;
};

// The fields as "key: value" lines; an absent value is "-".
class TextFields {
 public:
  TextFields(std::string& out, bool terminal) : out_(out), terminal_(terminal) {}
  template <typename T>
  void field(std::string_view key, const T& value) {
    out_ += key;
    out_ += ": ";
    std::string text = textOf(value);
    out_ += terminal_ ? showableOnTerminal(text) : text;
    out_ += '\n';
  }

 private:
  static std::string textOf(std::string_view text) { return std::string(text); }
  static std::string textOf(bool yes) { return yes ? "yes" : "no"; }
  static std::string textOf(long long n) { return std::to_string(n); }
  static std::string textOf(uint64_t n) { return std::to_string(n); }
  static std::string textOf(const RunState& run) {
    return run.reason + " (QEMU status " + run.status + ")";
  }
  static std::string textOf(const UserDataFacts& facts) {
    return std::to_string(facts.size) + " bytes, sha256 " +
           (facts.sha256 ? *facts.sha256 : "unreadable");
  }
  template <typename T>
  static std::string textOf(const std::optional<T>& value) {
    return value ? textOf(*value) : "-";
  }

  std::string& out_;
  bool terminal_;
};

void reportAbsent(const std::string& name) {
  std::fprintf(stderr, "korvel-se: no VM named \"%s\"; `korvel-se list` shows the guests\n",
               name.c_str());
}

// The state of the entry of the VM root open at `dirfd` (-1 when it cannot be opened).
GuestState stateIn(int dirfd) {
  if (dirfd < 0) return GuestState::kIncomplete;
  if (vmRunningIn(dirfd)) return GuestState::kRunning;
  // The disk and the seed must be regular files, as readGuest reads them.
  struct stat disk {};
  struct stat seed {};
  if (::fstatat(dirfd, kDiskFileName, &disk, 0) != 0 || !S_ISREG(disk.st_mode) ||
      ::fstatat(dirfd, kSeedFileName, &seed, 0) != 0 || !S_ISREG(seed.st_mode)) {
    return GuestState::kIncomplete;
  }
  return GuestState::kStopped;
}

// stateIn, from what readGuest found of the disk and the seed.
GuestState stateFrom(int dirfd, const Entries& entries, const GuestView& g) {
  if (dirfd < 0) return GuestState::kIncomplete;
  if (entries.has(kPidFileName) && vmRunningIn(dirfd)) return GuestState::kRunning;
  if (!g.diskUsedBytes || !g.seedBuilt) return GuestState::kIncomplete;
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
  const int year = t.tm_year + 1900;
  if (year < 1000 || year > 9999) {  // strftime writes those with as many digits as they have
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &t);
    return buf;
  }
  // Written here, not by strftime: a listing of many guests writes one for each.
  const auto two = [](char* at, int n) {
    at[0] = static_cast<char>('0' + n / 10);
    at[1] = static_cast<char>('0' + n % 10);
  };
  std::memcpy(buf, "0000-00-00T00:00:00Z", 21);
  two(buf, year / 100);
  two(buf + 2, year % 100);
  two(buf + 5, t.tm_mon + 1);
  two(buf + 8, t.tm_mday);
  two(buf + 11, t.tm_hour);
  two(buf + 14, t.tm_min);
  two(buf + 17, t.tm_sec);
  return std::string(buf, 20);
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
  // Each guest is written as soon as it is read, and the text handed on in pieces: however
  // many guests, the view holds one of them.
  constexpr size_t kPiece = size_t{64} * 1024;
  std::string out;
  out.reserve(2 * kPiece);
  JsonWriter writer(out);
  if (asJSON) {
    writer.beginObject();
    writer.member("schema", 1);
    writer.key("guests");
    writer.beginArray();
  }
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
    GuestView g = readGuest(name, dir.get(), entries);
    if (g.addressDotted == lanGateway) {
      // Made before the gateway's address was refused: it answers for the host on br0.
      std::fprintf(stderr,
                   "korvel-se: VM %s has the gateway's address %s, which is the host's on br0; "
                   "give it another with korvel-se update-cloud %s --ip <address>\n",
                   name.c_str(), std::string(lanGateway).c_str(), name.c_str());
    }
    GuestState state = stateFrom(dir.get(), entries, g);
    g.state = guestStateWord(state);
    if (state == GuestState::kRunning) {
      g.pid = runningPid(dir.get());
      RunState run = askQEMU ? guestRunState(name) : RunState{};
      if (run.held()) g.paused = std::move(run);
    }
    if (asJSON) {
      // Names and state files may hold bytes that are not UTF-8: they become U+FFFD, so that
      // the document is always valid JSON.
      writer.beginObject();
      JsonFields fields(writer);
      describe(g, fields);
      writer.endObject();
    } else {
      if (!first) out += '\n';
      TextFields fields(out, terminal);
      describe(g, fields);
      first = false;
    }
    if (out.size() >= kPiece) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  if (asJSON) {
    writer.endArray();
    writer.endObject();
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return status;
}

}  // namespace korvel
