/*
 * Shortens time limits by a factor read from the environment once, on first use, and kept for the
 * process.
 */
#include "sys/time_scale.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace korvel {

double timeScaleOf(const char* text) {
  if (text == nullptr) return 1.0;
  double value = 0;
  const char* end = text + std::strlen(text);
  auto [at, ec] = std::from_chars(text, end, value);
  // Written as a negation so that NaN, which fails both comparisons, also gives 1.
  if (ec != std::errc() || at != end || !(value > 0 && value <= 1)) return 1.0;
  return value;
}

namespace {

double timeScale() {
  static const double scale = timeScaleOf(std::getenv("KORVEL_TEST_TIME_SCALE"));
  return scale;
}

}  // namespace

std::chrono::milliseconds scaledBound(std::chrono::milliseconds limit) {
  auto scaled =
      static_cast<std::chrono::milliseconds::rep>(static_cast<double>(limit.count()) * timeScale());
  return std::chrono::milliseconds(scaled > 0 ? scaled : 1);
}

std::chrono::seconds scaledBoundSeconds(std::chrono::seconds limit) {
  auto ms = scaledBound(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
  // Rounds up, so a shortened limit is not cut further: 10 s at 0.25 is 2500 ms, giving 3 s.
  auto whole = std::chrono::ceil<std::chrono::seconds>(ms);
  return whole.count() > 0 ? whole : std::chrono::seconds(1);
}

}  // namespace korvel
