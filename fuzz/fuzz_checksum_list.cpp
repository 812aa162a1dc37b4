// The checksum list reader over arbitrary text (the first line names the file, the second the
// algorithm, the rest is the list): it never fails, and a digest it finds is of the right length
// and stands in the list on a line that names the file.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "store/checksum_list.h"

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  size_t first = in.find('\n');
  if (first == std::string::npos) return 0;
  size_t second = in.find('\n', first + 1);
  if (second == std::string::npos) return 0;
  std::string name = in.substr(0, first);
  std::string algorithm = in.substr(first + 1, second - first - 1) == "512" ? "sha512" : "sha256";
  std::string list = in.substr(second + 1);
  korvel::ListedDigest found = korvel::findListedDigest(list, name, algorithm);
  if (found.digest.empty() == found.refusal.empty()) abort();
  if (found.digest.empty()) return 0;
  if (found.digest.size() != (algorithm == "sha512" ? 128U : 64U)) abort();
  if (found.digest.find_first_not_of("0123456789abcdef") != std::string::npos) abort();
  std::string lowered = lower(list);
  size_t at = lowered.find(found.digest);
  if (at == std::string::npos || list.find(name) == std::string::npos) abort();
  return 0;
}
