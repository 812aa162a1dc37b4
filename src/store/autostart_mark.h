#pragma once

// A guest marked to start at boot has the state file `autostart` in its directory, one line
// "order=N delay=S": guests start in ascending order (then by name), and S seconds pass after
// one has started before the next one starts.

#include <optional>
#include <string>
#include <string_view>

namespace korvel {

struct AutostartMark {
  int order = 10;
  int delay = 0;
};

/// A guest with an autostart file: its mark, or `readable` false when the file holds none.
struct MarkedGuest {
  std::string name;
  AutostartMark mark;
  bool readable = true;
};

/// The bounds of a mark's numbers.
inline constexpr int kMaxAutostartOrder = 999;
inline constexpr int kMaxAutostartDelay = 3600;

/// The mark's file text.
std::string formatAutostartMark(const AutostartMark& mark);

/// The mark `text` holds (surrounding white space ignored), or nullopt when it is no mark in
/// the form formatAutostartMark writes, with both numbers within their bounds.
std::optional<AutostartMark> parseAutostartMark(std::string_view text);

}  // namespace korvel
