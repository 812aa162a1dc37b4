#include "store/state_files.h"

#include "sys/file_io.h"
#include "sys/unicode.h"

namespace korvel {

std::string readFileTrim(const std::string& path) {
  std::string content;
  if (!tryReadFile(path, content, kStateFileLimit)) return std::string(kMissing);
  return std::string(trimWhiteSpace(content));
}

void writeStateFile(const std::string& path, std::string_view value) {
  replaceFile(path, std::string(trimWhiteSpace(value)));
}

bool tryWriteStateFile(const std::string& path, std::string_view value) {
  return tryReplaceFile(path, std::string(trimWhiteSpace(value)));
}

bool isMissing(std::string_view value) { return value == kMissing; }

}  // namespace korvel
