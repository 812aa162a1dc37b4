#include "cli/options.h"

#include <optional>

#include "sys/fatal_error.h"

namespace korvel {

namespace {

std::optional<std::string> lookUp(const std::vector<std::string>& args, const std::string& key) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == key) return args[i + 1];
  }
  return std::nullopt;
}

}  // namespace

std::string parseArg(const std::vector<std::string>& args, const std::string& key) {
  std::optional<std::string> value = lookUp(args, key);
  if (!value) fatal("missing required argument: " + key);
  return *value;
}

std::string parseArgOptional(const std::vector<std::string>& args, const std::string& key) {
  return lookUp(args, key).value_or("");
}

}  // namespace korvel
