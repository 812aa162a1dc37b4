#pragma once

// Base images kept after a refresh replaced them in the catalogue's place: the old file under
// a name of its own, hard-linked before any overlay moves to it, so that every guest's overlay
// always names a file holding the bytes it was made on. And what rests on each base.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sys/fd.h"

namespace korvel {

/// How many hexadecimal digits of its digest a kept base's name carries.
inline constexpr size_t kKeptDigestDigits = 12;

/// The name a base of catalogue file `filename` with digest `digest` is kept under: "@" and
/// the digest's first kKeptDigestDigits digits before the ".qcow2"
/// ("debian-13@0123456789ab.qcow2").
std::string keptBaseName(const std::string& filename, const std::string& digest);

/// The catalogue key whose kept base `name` (a file name in the image cache) is, or "" when it
/// is none.
std::string keptBaseOS(std::string_view name);

/// The paths of the kept bases in the image cache, sorted.
std::vector<std::string> keptBasePaths();

/// Which guests rest on which base: every guest with a disk, by the backing file its overlay
/// names; the guests whose disk is there but cannot be read, each with the reason.
struct BaseUse {
  std::map<std::string, std::vector<std::string>> guests;
  std::vector<std::string> unreadable;  // "NAME (reason)"
};
BaseUse baseUse();

/// Keeps the overlays on each base as they are: create and clone hold it shared while they
/// make an overlay, refresh and prune exclusively while they move overlays to a kept base or
/// remove one. Waits, saying so once; held until the returned Fd closes.
Fd holdBaseImages(bool exclusive);

}  // namespace korvel
