#include "store/seed_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/fd.h"
#include "sys/file_io.h"

namespace korvel {

namespace {

constexpr uint64_t kSector = 2048;
constexpr uint32_t kDirectoryLimit = 64 * 1024;
constexpr uint32_t kMetaDataLimit = 4096;
constexpr size_t kEarlySectors = 16;

uint32_t le32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 4; i-- > 0;) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The Rock Ridge name (NM entry) in the system use area `use`, or "".
std::string rockRidgeName(std::string_view use) {
  std::string name;
  size_t at = 0;
  while (at + 4 <= use.size()) {
    size_t length = static_cast<unsigned char>(use[at + 2]);
    if (length < 4 || at + length > use.size()) break;
    if (use.substr(at, 2) == "NM" && length >= 5) name += use.substr(at + 5, length - 5);
    at += length;
  }
  return name;
}

// The bytes of `extent`: in `early` (sectors 16 on, read at once) when they lie there, else
// read into `storage`.
std::optional<std::string_view> readAt(int fd, const ISOExtent& extent, uint32_t limit,
                                       std::string_view early, std::string& storage) {
  if (extent.size > limit) return std::nullopt;
  uint64_t start = 16 * kSector;
  if (extent.offset >= start && extent.offset + extent.size <= start + early.size()) {
    return early.substr(extent.offset - start, extent.size);
  }
  storage.assign(extent.size, '\0');
  ssize_t got = ::pread(fd, storage.data(), storage.size(), static_cast<off_t>(extent.offset));
  if (got != static_cast<ssize_t>(storage.size())) return std::nullopt;
  return std::string_view(storage);
}

}  // namespace

std::optional<ISOExtent> isoRootDirectory(std::string_view pvd) {
  if (pvd.size() < 190 || pvd[0] != 1 || pvd.substr(1, 5) != "CD001") return std::nullopt;
  std::string_view root = pvd.substr(156, 34);
  return ISOExtent{le32(root, 2) * kSector, le32(root, 10)};
}

std::optional<ISOExtent> isoFindFile(std::string_view directory, std::string_view name,
                                     std::string_view isoName) {
  size_t at = 0;
  while (at < directory.size()) {
    size_t length = static_cast<unsigned char>(directory[at]);
    if (length == 0) {  // records do not cross a sector: the rest of this one is padding
      at = (at / kSector + 1) * kSector;
      continue;
    }
    if (length < 34 || at + length > directory.size()) return std::nullopt;
    std::string_view record = directory.substr(at, length);
    size_t nameLength = static_cast<unsigned char>(record[32]);
    if (33 + nameLength <= length) {
      std::string_view plain = record.substr(33, nameLength);
      size_t use = 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0);
      std::string rr = use < length ? rockRidgeName(record.substr(use)) : "";
      if (rr == name || (rr.empty() && plain == isoName)) {
        return ISOExtent{le32(record, 2) * kSector, le32(record, 10)};
      }
    }
    at += length;
  }
  return std::nullopt;
}

std::optional<std::string> instanceIDFromMetaData(std::string_view metaData) {
  constexpr std::string_view kKey = "instance-id: ";
  size_t at = 0;
  while (at < metaData.size()) {
    size_t end = metaData.find('\n', at);
    if (end == std::string_view::npos) end = metaData.size();
    std::string_view line = metaData.substr(at, end - at);
    if (line.substr(0, kKey.size()) == kKey && line.size() > kKey.size()) {
      return std::string(line.substr(kKey.size()));
    }
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> seedInstanceID(const std::string& path, time_t* built, int dirfd) {
  struct stat st {};
  if (built != nullptr) *built = 0;
  Fd fd = openRegularFile(path, st, dirfd);
  if (!fd.valid()) return std::nullopt;
  if (built != nullptr) *built = st.st_mtime;
  // genisoimage puts the descriptors, the root directory and small files in the first
  // sectors after 16: one read usually serves all three steps.
  static char buffer[kEarlySectors * kSector];  // one command, one thread: reused per guest
  ssize_t got = ::pread(fd.get(), buffer, sizeof buffer, static_cast<off_t>(16 * kSector));
  std::string_view early(buffer, got > 0 ? static_cast<size_t>(got) : 0);
  // Each step's bytes are read into storage of their own only when they lie past `early`.
  std::string pvdBytes;
  std::string directoryBytes;
  std::string metaDataBytes;
  auto pvd = readAt(fd.get(), ISOExtent{16 * kSector, kSector}, kSector, early, pvdBytes);
  if (!pvd) return std::nullopt;
  auto root = isoRootDirectory(*pvd);
  if (!root) return std::nullopt;
  auto directory = readAt(fd.get(), *root, kDirectoryLimit, early, directoryBytes);
  if (!directory) return std::nullopt;
  auto file = isoFindFile(*directory, "meta-data", "META_DAT.;1");
  if (!file) return std::nullopt;
  auto metaData = readAt(fd.get(), *file, kMetaDataLimit, early, metaDataBytes);
  if (!metaData) return std::nullopt;
  return instanceIDFromMetaData(*metaData);
}

}  // namespace korvel
