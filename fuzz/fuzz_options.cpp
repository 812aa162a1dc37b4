// Option lookup over random argument lists (words separated by NUL bytes; the first byte picks
// the key) against a plain reading of the rule: the first match among all words but the last.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/options.h"
#include "sys/fatal_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::string keys[] = {"--os", "--pubkey-path", "--ip", "-", ""};
  const std::string& key = keys[data[0] % 5];
  std::vector<std::string> args;
  std::string word;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(word);
      word.clear();
    } else if (data[i] == 1) {
      word += "--os";  // make keys likely
    } else if (data[i] == 2) {
      word += "--ip";
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  args.push_back(word);

  bool found = false;
  std::string value;
  for (size_t i = 0; !found && args.size() >= 2 && i <= args.size() - 2; ++i) {
    if (args[i] == key) found = true, value = args[i + 1];
  }
  if (korvel::parseArgOptional(args, key) != (found ? value : "")) abort();
  try {
    if (korvel::parseArg(args, key) != value || !found) abort();
  } catch (const korvel::FatalError& e) {
    if (found || e.message() != "missing required argument: " + key) abort();
  }
  return 0;
}
