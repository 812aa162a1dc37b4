#pragma once

#include <string>

namespace korvel {

/// The trimmed SSH public key in the file at `path`. Throws the system error when the file
/// cannot be read, and "invalid SSH public key" for a text that does not begin with "ssh-" or
/// holds a quote, a line break, a tab, ": " or " #" (the last three would change what the
/// guest's YAML says).
std::string readPublicKey(const std::string& path);

}  // namespace korvel
