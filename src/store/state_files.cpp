#include "store/state_files.h"

#include "sys/file_io.h"
#include "sys/unicode.h"

namespace korvel {

std::string readFileTrim(const std::string& path) {
  std::string content;
  if (!tryReadFile(path, content, kStateFileLimit)) return std::string(kMissing);
  return std::string(trimWhiteSpace(content));
}

bool isMissing(std::string_view value) { return value == kMissing; }

}  // namespace korvel
