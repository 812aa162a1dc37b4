// The checks of the admin's user-data over arbitrary files: readOwnUserData returns the bytes
// exactly when userDataProblem finds nothing, and otherwise refuses naming the file and that
// problem; what passes, merged with ours, is a multi-part that passes the same check and holds
// the admin's bytes unchanged. Parsing each form (the first line, cloud-config YAML through
// libyaml, MIME headers, boundaries, base64 parts, nesting) never crashes or hangs.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "provision/user_data.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An in-memory file, reached by path, so that fuzzing leaves nothing on disk.
  static const std::string path = "/proc/self/fd/" + std::to_string(memfd_create("input", 0));
  const std::string content(reinterpret_cast<const char*>(data), size);
  korvel::writeFile(path, content);
  const std::string problem = korvel::userDataProblem(content);
  try {
    if (korvel::readOwnUserData(path) != content || !problem.empty()) abort();
  } catch (const korvel::FatalError& e) {
    if (problem.empty() || e.message() != "user-data " + path + ": " + problem) abort();
    return 0;
  }
  const std::string merged = korvel::renderMergedUserData(
      content, {"debian", "ssh-ed25519 AAAA k", "web1", ""}, korvel::chooseBoundary(content));
  if (!korvel::multipartProblem(merged).empty()) abort();
  if (merged.find(content) == std::string::npos) abort();
  return 0;
}
