#pragma once

#include <string>

namespace korvel {

/// Whether `name` is one plain directory name: not empty, not "." or "..", and free of "/",
/// ",", NUL, line feed and carriage return.
bool isValidVMName(const std::string& name);

/// Throws a FatalError naming `name` when it breaks the name rule.
void checkVMName(const std::string& name);

}  // namespace korvel
