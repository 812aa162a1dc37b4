/*
 * Formats a transfer's state and draws it over the previous line on standard error. The rate is
 * the average since the object was made, and the time left follows from it. `shown_` ties the two
 * methods together: it lets the first draw through at once and makes clear do nothing when no line
 * is up.
 */
#include "sys/progress_line.h"

#include <cstdio>
#include <string>

namespace korvel {

namespace {

// Divides by 1024 until the number is below that or TiB is reached: 1536 gives "1.5 KiB", while
// plain bytes get no decimal.
std::string humanBytes(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  while (bytes >= 1024 && u < 4) bytes /= 1024, ++u;
  char buf[32];
  std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
  return buf;
}

}  // namespace

void ProgressLine::show(int64_t total, int64_t now) {
  auto t = std::chrono::steady_clock::now();
  // A call that comes too soon is dropped, not drawn later.
  if (shown_ && t - lastDraw_ < std::chrono::milliseconds(250)) return;
  lastDraw_ = t;
  shown_ = true;
  double secs = std::chrono::duration<double>(t - started_).count();
  double rate = secs > 0 ? static_cast<double>(now) / secs : 0;
  std::string line;
  char buf[64];
  if (total > 0) {
    std::snprintf(buf, sizeof buf, "%5.1f%% ",
                  100.0 * static_cast<double>(now) / static_cast<double>(total));
    line += buf;
    line += humanBytes(static_cast<double>(now)) + " of " + humanBytes(static_cast<double>(total));
  } else {
    line += humanBytes(static_cast<double>(now));
  }
  line += ", " + humanBytes(rate) + "/s";
  if (total > 0 && rate > 0) {
    auto left = static_cast<long>(static_cast<double>(total - now) / rate);
    std::snprintf(buf, sizeof buf, ", %ld:%02ld left", left / 60, left % 60);
    line += buf;
  }
  // The carriage return goes back to the line's start, and the escape sequence erases what a
  // longer earlier line left behind.
  std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
  std::fflush(stderr);
}

void ProgressLine::clear() {
  if (!shown_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace korvel
