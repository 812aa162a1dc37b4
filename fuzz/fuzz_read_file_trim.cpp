// readFileTrim over arbitrary file content: the trimmed content, never "-" for a readable file
// within the size bound, and "-" past it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "reference_trim.h"
#include "store/state_files.h"
#include "sys/file_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An in-memory file, reached by path, so that fuzzing leaves nothing on disk.
  static const std::string path = "/proc/self/fd/" + std::to_string(memfd_create("input", 0));
  std::string content(reinterpret_cast<const char*>(data), size);
  korvel::writeFile(path, content);
  std::string want = content.size() > korvel::kStateFileLimit ? std::string(korvel::kMissing)
                                                              : reference::trim(content);
  if (korvel::readFileTrim(path) != want) abort();
  return 0;
}
