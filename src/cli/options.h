#pragma once

#include <string>
#include <vector>

namespace korvel {

/// The word after the first word equal to `key` among all but the last word of `args`; throws
/// "missing required argument: <key>" when there is none.
std::string parseArg(const std::vector<std::string>& args, const std::string& key);

/// As parseArg, but empty text when the key is absent.
std::string parseArgOptional(const std::vector<std::string>& args, const std::string& key);

}  // namespace korvel
