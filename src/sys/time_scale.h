#pragma once

#include <chrono>

namespace korvel {

/// `limit` times the factor in KORVEL_TEST_TIME_SCALE, which the test suite sets to prove a
/// fixed bound without waiting it out. Only a factor above 0 and at most 1 counts, so a bound
/// can be shortened, never stretched or removed; unset or anything else leaves `limit` as is.
/// Messages go on naming the bound unscaled.
std::chrono::milliseconds scaledBound(std::chrono::milliseconds limit);

/// The factor a KORVEL_TEST_TIME_SCALE text (nullptr: unset) gives: the number when it is above
/// 0 and at most 1, whole text, else 1.
double timeScaleOf(const char* text);

/// scaledBound in whole seconds, at least one, for tools whose limits are counted in seconds.
std::chrono::seconds scaledBoundSeconds(std::chrono::seconds limit);

}  // namespace korvel
