/*
 * Checks guest names by exclusion, with a yes-or-no test that the throwing check builds on after
 * its own length test.
 */
#include "cli/name_rule.h"

#include "sys/fatal_error.h"

namespace korvel {

bool isValidVMName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 5 keeps the NUL in the set; without it the string would stop before the
  // NUL.
  return name.find_first_of(std::string("/,\n\r\0", 5)) == std::string::npos;
}

void checkVMName(const std::string& name) {
  if (name.size() > kNameLimit) {
    fatal("invalid VM name: it is " + std::to_string(name.size()) +
          " bytes long; a guest's directory name holds at most " + std::to_string(kNameLimit) +
          " bytes");
  }
  if (!isValidVMName(name)) {
    fatal("invalid VM name \"" + name +
          "\": it must be one directory name, not \".\" or \"..\", without \"/\", \",\", NUL or "
          "line breaks");
  }
}

}  // namespace korvel
