#pragma once

// The rule every command applies to a guest name: one plain directory name. create and
// update-cloud, which make the name the guest's host name, apply a stricter one on top
// (provision/yaml_name.h: a host name label of at most 63 bytes that YAML reads back).

#include <string>

namespace korvel {

/// Whether `name` is one plain directory name: not empty, not "." or "..", and free of "/",
/// ",", NUL, line feed and carriage return.
bool isValidVMName(const std::string& name);

/// The longest name a directory entry can have.
inline constexpr size_t kNameLimit = 255;

/// Throws a FatalError naming `name` when it breaks the name rule, and one giving its length
/// when it is longer than kNameLimit.
void checkVMName(const std::string& name);

}  // namespace korvel
