#pragma once

// A transfer's progress on one line of a terminal's standard error, redrawn in place: the share
// done, the bytes, the rate and the time left.

#include <chrono>
#include <cstdint>

namespace korvel {

class ProgressLine {
 public:
  ProgressLine() : started_(std::chrono::steady_clock::now()) {}
  ~ProgressLine() { clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  /// Draws `done` of `total` bytes (0: unknown), at most four times a second.
  void show(int64_t total, int64_t done);
  /// Takes the line away, when one is shown.
  void clear();

 private:
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point lastDraw_{};
  bool shown_ = false;
};

}  // namespace korvel
