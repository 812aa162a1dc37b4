#include "store/guest_sizes.h"

#include <sys/sysinfo.h>
#include <unistd.h>

#include "store/state_files.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"

namespace korvel {

namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;

int64_t sizeOption(const std::string& key, const std::string& value, int64_t min, int64_t max,
                   const std::string& bound) {
  std::optional<int64_t> n = parseSize(value);
  if (!n || *n < min || *n > max) {
    fatal("invalid " + key + ": " + value + "\nGive " + bound + ".");
  }
  return *n;
}

int fromStateFile(const std::string& path, int fallback) {
  if (!entryExists(path)) return fallback;
  const std::string text = readFileTrim(path);
  std::optional<int64_t> n = parseSize(text);
  if (!n || *n > INT32_MAX) fatal("invalid " + path + ": " + text);
  return static_cast<int>(*n);
}

}  // namespace

std::optional<int64_t> parseSize(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != text.npos) {
    return std::nullopt;
  }
  int64_t n = 0;
  for (char c : text) n = n * 10 + (c - '0');
  if (n == 0) return std::nullopt;
  return n;
}

GuestSizes readGuestSizes(const std::string& name) {
  GuestSizes sizes;
  sizes.cpus = fromStateFile(vmCPUsPath(name), kDefaultCPUs);
  sizes.memoryMiB = fromStateFile(vmMemoryPath(name), kDefaultMemoryMiB);
  return sizes;
}

int checkCPUs(const std::string& value) {
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (online < 1) online = 1;
  return static_cast<int>(sizeOption(
      "--cpus", value, 1, online,
      "a whole number of CPUs from 1 to " + std::to_string(online) + " (the host's online CPUs)"));
}

int checkMemoryMiB(const std::string& value) {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) fatalSys("sysinfo", "/proc/meminfo");
  const int64_t total = static_cast<int64_t>(static_cast<uint64_t>(info.totalram) * info.mem_unit /
                                             (uint64_t{1} << 20));
  return static_cast<int>(sizeOption("--memory", value, kMinMemoryMiB, total,
                                     "a whole number of MiB from " + std::to_string(kMinMemoryMiB) +
                                         " to " + std::to_string(total) + " (the host's memory)"));
}

int64_t checkDiskGiB(const std::string& value, uint64_t baseBytes) {
  const int64_t baseGiB = static_cast<int64_t>((baseBytes + kGiB - 1) / kGiB);
  const int64_t min = std::max<int64_t>(kMinDiskGiB, baseGiB);
  return sizeOption("--disk", value, min, kMaxDiskGiB,
                    "a whole number of GiB from " + std::to_string(min) + " (" +
                        (baseGiB > kMinDiskGiB ? "the base image's size" : "the least a disk has") +
                        ") to " + std::to_string(kMaxDiskGiB) + " (the most qcow2 holds)");
}

}  // namespace korvel
