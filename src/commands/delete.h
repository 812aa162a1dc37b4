#pragma once

#include <string>

namespace korvel {

/// The first word of the first line readable from `fd`, Unicode white space around it skipped;
/// empty when the line or the input ends, or a read fails, before a complete word, and when
/// the word or the input before it grows past a few KiB. Reads no further than the word's end
/// needs.
std::string readAnswer(int fd);

/// Ends the guest's process if it has a pid file, asks for "YES" on standard input (unless
/// `confirmed`: --yes, for scripts) and then removes the guest's directory, or prints
/// "Aborted.". Throws "VM does not exist", and the system error when the directory cannot be
/// removed.
void deleteVM(const std::string& name, bool confirmed = false);

}  // namespace korvel
