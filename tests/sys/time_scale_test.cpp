/*
 * Checks how a text is turned into a factor for shortening time limits, and that limits stay
 * unchanged when no factor is set. Whatever is not a plain number above 0 and below 1 yields 1.0.
 */
#include "sys/time_scale.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace korvel {
namespace {

TEST(TimeScaleTest, OnlyAFactorThatShortensCounts) {
  // The whole text must be a plain decimal: "0x0.8" would be 0.5 in hexadecimal yet gives 1.0, as
  // does "0.5 " with its trailing space. "1e-400" is too small for a double.
  const std::vector<std::pair<const char*, double>> cases = {
      {nullptr, 1.0}, {"0.01", 0.01},    {"1", 1.0},    {"0.5", 0.5}, {"1e-2", 0.01},
      {"2", 1.0},     {"0", 1.0},        {"-0.5", 1.0}, {"", 1.0},    {"0.5 ", 1.0},
      {" 0.5", 1.0},  {"0.5s", 1.0},     {"nan", 1.0},  {"inf", 1.0}, {"1e-400", 1.0},
      {"0x0.8", 1.0}, {"1.0000001", 1.0}};
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text == nullptr ? std::string("unset") : std::string(text));
    EXPECT_DOUBLE_EQ(timeScaleOf(text), want);
  }
}

TEST(TimeScaleTest, UnsetLeavesBoundsAsTheyAre) {
  // The suite's binary runs without the variable.
  EXPECT_EQ(scaledBound(std::chrono::seconds(60)), std::chrono::seconds(60));
  EXPECT_EQ(scaledBoundSeconds(std::chrono::seconds(30)), std::chrono::seconds(30));
}

}  // namespace
}  // namespace korvel
