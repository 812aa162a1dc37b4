#pragma once

#include <string>

namespace korvel {

/// The key that detaches a terminal from a console: Ctrl-].
inline constexpr char kConsoleEscape = 0x1d;

/// The console command: joins this process's standard input and output to the running guest's
/// serial console, one attachment per guest at a time. On a terminal (standard input is one)
/// the terminal is raw, so Ctrl-C and the like reach the guest, until Ctrl-] detaches; it is
/// restored on every way out. Without a terminal, the input is copied until it ends and the
/// guest's output until the console closes or a signal comes. Ends when the guest stops.
void attachConsole(const std::string& name);

}  // namespace korvel
