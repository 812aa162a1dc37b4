#include "provision/ssh_key.h"

#include <array>
#include <string_view>

#include "sys/fatal_error.h"
#include "sys/file_io.h"
#include "sys/unicode.h"

namespace korvel {

namespace {

// The key lands unquoted in a YAML list item of user-data, inside shell single quotes.
constexpr std::array<std::string_view, 9> kForbidden = {
    "'", "\n", "\r", "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9", "\t", ": ", " #"};

}  // namespace

std::string readPublicKey(const std::string& path) {
  std::string content = readFile(path);
  std::string_view key = trimWhiteSpace(content);
  bool valid = key.substr(0, 4) == "ssh-";
  for (std::string_view bad : kForbidden) {
    if (key.find(bad) != std::string_view::npos) valid = false;
  }
  if (!valid) fatal("invalid SSH public key");
  return std::string(key);
}

}  // namespace korvel
