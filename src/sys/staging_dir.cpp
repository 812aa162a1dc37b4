/*
 * Claims a fresh directory by trying random names until mkdir accepts one, and removes the whole
 * tree when the object is destroyed.
 */
#include "sys/staging_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "sys/fatal_error.h"
#include "sys/file_io.h"

namespace korvel {

namespace {
constexpr int kAttempts = 10000;
}

std::string tempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

StagingDir::StagingDir(const std::string& prefix) {
  std::string dir = tempDirectory();
  std::random_device seed;
  std::mt19937 draw(seed());
  std::uniform_int_distribution<unsigned long> number(0, 4294967295UL);
  for (int i = 0; i < kAttempts; ++i) {
    std::string candidate = dir + "/" + prefix + std::to_string(number(draw));
    // mkdir tests and claims the name in one step, so two processes cannot both get it; EEXIST
    // alone leads to another draw.
    if (::mkdir(candidate.c_str(), 0700) == 0) {
      path_ = candidate;
      return;
    }
    if (errno != EEXIST) fatalSys("mkdir", candidate);
  }
  fatalErrno("mkdir", dir + "/" + prefix + "*", EEXIST);
}

StagingDir::~StagingDir() { removeTree(path_); }

}  // namespace korvel
