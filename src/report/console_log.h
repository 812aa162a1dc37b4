#pragma once

#include <cstddef>
#include <string>

namespace korvel {

/// How many lines console --log prints unless told.
inline constexpr int kConsoleLogLines = 50;
/// The most lines it prints.
inline constexpr int kMaxConsoleLogLines = 100000;

/// console --log: prints the last `lines` lines of the guest's console log, control characters
/// shown as "?" on a terminal; says on standard error when there is no log yet.
void printConsoleLog(const std::string& name, size_t lines);

}  // namespace korvel
