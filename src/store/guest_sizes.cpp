/*
 * Turns CPU, memory and disk sizes, typed as options or kept in state files, into checked
 * integers. Both routes end in parseSize, which takes digits alone; parseSizeIn adds binary units
 * for the memory and disk options. Each option check works out its bounds first and hands them to
 * sizeOption, which parses, compares and, on failure, puts the bound in the message. State files
 * are not held against the host's CPUs or memory.
 */
#include "store/guest_sizes.h"

#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "store/state_files.h"
#include "store/vm_paths.h"
#include "sys/decimal.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"

namespace korvel {

namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;

// `unitShift` 0: a plain count (CPUs), no unit taken.
int64_t sizeOption(const std::string& key, const std::string& value, int64_t min, int64_t max,
                   const std::string& bound, int unitShift = 0) {
  std::optional<int64_t> n = unitShift == 0 ? parseSize(value) : parseSizeIn(value, unitShift);
  if (!n || *n < min || *n > max) {
    fatal("invalid " + key + ": " + value + "\nGive " + bound + ".");
  }
  return *n;
}

int fromStateFile(const std::string& path, int fallback) {
  // Only an absent file gives the fallback; one that is empty or holds zero is fatal.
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
  // For blank text substr would throw on npos, so it ends here.
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  std::optional<uint64_t> n = plainDecimal(text, 9);
  if (!n || *n == 0) return std::nullopt;
  return static_cast<int64_t>(*n);
}

std::optional<int64_t> parseSizeIn(std::string_view text, int unitShift) {
  constexpr std::string_view kSpace = " \t\r\n";
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  size_t digits = text.find_first_not_of("0123456789");
  // No unit: the number already counts units of 2^unitShift bytes.
  if (digits == std::string_view::npos) return parseSize(text);
  std::optional<int64_t> number = parseSize(text.substr(0, digits));
  std::string unit(text.substr(digits));
  for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  constexpr std::string_view kLetters = "kmgtp";
  size_t letter = unit.empty() ? std::string_view::npos : kLetters.find(unit[0]);
  // A lone "G" fails for want of a number, "1.5G" and "2 G" because the unit must start right
  // after the digits.
  if (!number || letter == std::string_view::npos ||
      (unit.size() > 1 && unit.substr(1) != "ib" && unit.substr(1) != "b")) {
    return std::nullopt;
  }
  const int shift = 10 * (static_cast<int>(letter) + 1);
  // "2G" in MiB: shift 30 against 20, so 2 << 10 = 2048.
  if (shift >= unitShift) {
    // At most 999999999 << 30 here (a P in MiB): well inside int64.
    const int64_t value = *number << (shift - unitShift);
    if (value > 1000000000) return std::nullopt;
    return value;
  }
  const int down = unitShift - shift;
  // Bits that the shift would drop mean no whole unit: in GiB, "1536M" leaves 512 of 1024 and is
  // refused, while "2048M" gives 2.
  if ((*number & ((int64_t{1} << down) - 1)) != 0) return std::nullopt;
  return *number >> down;
}

GuestSizes readGuestSizes(const std::string& name) {
  GuestSizes sizes;
  sizes.cpus = fromStateFile(vmCPUsPath(name), kDefaultCPUs);
  sizes.memoryMiB = fromStateFile(vmMemoryPath(name), kDefaultMemoryMiB);
  return sizes;
}

int checkCPUs(const std::string& value) {
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 on failure; the range must still admit one CPU.
  if (online < 1) online = 1;
  return static_cast<int>(sizeOption(
      "--cpus", value, 1, online,
      "a whole number of CPUs from 1 to " + std::to_string(online) + " (the host's online CPUs)"));
}

int checkMemoryMiB(const std::string& value) {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) fatalSys("sysinfo", "/proc/meminfo");
  // totalram counts blocks of mem_unit bytes; the product is taken in 64 bits and rounded down to
  // whole MiB.
  const int64_t total = static_cast<int64_t>(static_cast<uint64_t>(info.totalram) * info.mem_unit /
                                             (uint64_t{1} << 20));
  return static_cast<int>(sizeOption("--memory", value, kMinMemoryMiB, total,
                                     "a whole number of MiB from " + std::to_string(kMinMemoryMiB) +
                                         " to " + std::to_string(total) +
                                         " (the host's memory), or a size such as 2G or 1536M",
                                     20));
}

int64_t checkDiskGiB(const std::string& value, uint64_t baseBytes) {
  // Rounds up, so that the disk is never smaller than its base: 3.5 GiB asks for at least 4.
  const int64_t baseGiB = static_cast<int64_t>((baseBytes + kGiB - 1) / kGiB);
  const int64_t min = std::max<int64_t>(kMinDiskGiB, baseGiB);
  return sizeOption("--disk", value, min, kMaxDiskGiB,
                    "a whole number of GiB from " + std::to_string(min) + " (" +
                        (baseGiB > kMinDiskGiB ? "the base image's size" : "the least a disk has") +
                        ") to " + std::to_string(kMaxDiskGiB) +
                        " (the most qcow2 holds), or a size such as 20G or 1T",
                    30);
}

}  // namespace korvel
