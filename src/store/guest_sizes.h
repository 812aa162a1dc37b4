#pragma once

// A guest's CPUs and memory: the state files vm.cpus and vm.memory (MiB), written only when
// create or resize was given them; absent, start launches with 1 CPU and 1024 MiB. The disk's
// size is the overlay's own virtual size.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

inline constexpr int kDefaultCPUs = 1;
inline constexpr int kDefaultMemoryMiB = 1024;
inline constexpr int kDefaultDiskGiB = 12;
inline constexpr int kMinMemoryMiB = 256;
inline constexpr int kMinDiskGiB = 1;
/// The most a qcow2 disk with 64 KiB clusters (what create makes) holds: 2 PiB.
inline constexpr int64_t kMaxDiskGiB = int64_t{2} * 1024 * 1024;

/// The size options as typed, empty when absent: --cpus, --memory (MiB), --disk (GiB).
struct SizeRequest {
  std::string cpus;
  std::string memory;
  std::string disk;
};

struct GuestSizes {
  int cpus = kDefaultCPUs;
  int memoryMiB = kDefaultMemoryMiB;
};

/// The positive whole number `text` holds (plain decimal, at most 9 digits, surrounding white
/// space ignored), or nothing.
std::optional<int64_t> parseSize(std::string_view text);

/// The size `text` gives in units of 2^`unitShift` bytes (20: MiB, 30: GiB): a plain number is
/// already in that unit; a number with a binary unit (K, M, G, T, P, each alone or with "iB"
/// or "B", any case: "2G", "1536MiB", "1t") is converted, and must be a whole number of the
/// unit ("512M" is no GiB). Nothing for any other text, zero, or more than 10^9 of the unit.
std::optional<int64_t> parseSizeIn(std::string_view text, int unitShift);

/// The guest's CPUs and memory from its state files, the defaults for those absent; throws
/// naming the file when one is present but holds no size.
GuestSizes readGuestSizes(const std::string& name);

/// The number option values checked against their bounds, each throwing a message that gives
/// the bound: 1 to the host's online CPUs; kMinMemoryMiB to the host's memory; at least
/// kMinDiskGiB and `baseBytes` (the base image's virtual size), at most kMaxDiskGiB.
int checkCPUs(const std::string& value);
int checkMemoryMiB(const std::string& value);
int64_t checkDiskGiB(const std::string& value, uint64_t baseBytes);

}  // namespace korvel
