#pragma once

#include <string>

namespace korvel {

/// Whether `name`, written unquoted after "local-hostname: " in meta-data, reads back as the
/// same text in cloud-init's YAML parser.
bool readsBackInYAML(const std::string& name);

/// Throws a FatalError naming `name` when it would not read back as itself in meta-data.
void checkNameForCloudInit(const std::string& name);

}  // namespace korvel
