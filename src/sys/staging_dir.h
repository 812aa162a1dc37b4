#pragma once

#include <string>

namespace korvel {

/// A new private directory (mode 0700) in $TMPDIR (or /tmp) named `prefix` and a random number,
/// removed with everything in it when the owner goes; removal errors are ignored.
class StagingDir {
 public:
  /// Creates the directory; throws the system error when it cannot be made.
  explicit StagingDir(const std::string& prefix);
  ~StagingDir();
  StagingDir(const StagingDir&) = delete;
  StagingDir& operator=(const StagingDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

/// The directory for temporary files: $TMPDIR when set and not empty, else /tmp.
std::string tempDirectory();

}  // namespace korvel
