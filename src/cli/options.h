#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

/// The word after the first word equal to `key` among all but the last word of `args`; throws
/// "missing required argument: <key>" when there is none.
std::string parseArg(const std::vector<std::string>& args, const std::string& key);

/// As parseArg, but empty text when the key is absent.
std::string parseArgOptional(const std::vector<std::string>& args, const std::string& key);

/// The seconds that `text` gives: a whole number of seconds, or a time as systemd writes one,
/// groups of a number and a unit (s, sec, m, min, h, hr and their long forms), with blanks
/// between them or not ("5min", "1h 30min", "90s"); nothing for any other text or for more
/// than 999999 seconds.
std::optional<long long> parseTimeSpan(std::string_view text);

}  // namespace korvel
