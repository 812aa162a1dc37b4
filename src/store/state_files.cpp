/*
 * Reads and writes small text values, trimmed on the way in and on the way out, so that white
 * space around a value never reaches a caller.
 */
#include "store/state_files.h"

#include <fcntl.h>

#include "sys/file_io.h"
#include "sys/unicode.h"

namespace korvel {

std::string readFileTrim(const std::string& path) { return readFileTrimAt(AT_FDCWD, path); }

std::string readFileTrimAt(int dirfd, const std::string& path) {
  std::string content;
  // A failed read becomes the "-" that isMissing looks for; an empty file gives "", which is not
  // missing.
  if (!tryReadFileAt(dirfd, path, content, kStateFileLimit)) return std::string(kMissing);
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
