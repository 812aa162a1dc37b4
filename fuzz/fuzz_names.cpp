// The name rule against its plain statement, and the YAML name check's guarantees: an accepted
// name holds none of the texts that change a plain YAML scalar.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/name_rule.h"
#include "provision/yaml_name.h"
#include "sys/fatal_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string name(reinterpret_cast<const char*>(data), size);
  bool plain = !name.empty() && name != "." && name != "..";
  for (char c : name) {
    if (c == '/' || c == ',' || c == '\0' || c == '\n' || c == '\r') plain = false;
  }
  if (korvel::isValidVMName(name) != plain) abort();
  try {
    korvel::checkVMName(name);
    if (!plain || name.size() > korvel::kNameLimit) abort();
  } catch (const korvel::FatalError&) {
    if (plain && name.size() <= korvel::kNameLimit) abort();
  }

  bool accepted = korvel::readsBackInYAML(name);
  if (accepted) {
    for (const char* bad : {": ", " #", "\t", "\n", "\r"}) {
      if (name.find(bad) != std::string::npos) abort();
    }
    if (name.empty() || name.front() == ' ' || name.back() == ' ' || name.back() == ':') abort();
    if (std::string(",[]{}#&*!|>'\"%@`").find(name.front()) != std::string::npos) abort();
  }
  // Also refused: names that are no host name label (letters, digits, hyphens inside, 1 to 63
  // bytes), and names whose instance id (name, "-", the time in seconds) would not read back;
  // any ten-digit time gives the same verdict.
  bool label = !name.empty() && name.size() <= 63 && name.front() != '-' && name.back() != '-';
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) {
      label = false;
    }
  }
  if (korvel::isHostNameLabel(name) != label) abort();
  bool wanted = accepted && label && korvel::readsBackInYAML(name + "-1766200000");
  try {
    korvel::checkNameForCloudInit(name);
    if (!wanted) abort();
  } catch (const korvel::FatalError& e) {
    if (wanted || e.message().find("\"" + name + "\"") == std::string::npos) abort();
  }
  return 0;
}
