// A guest counts as running when /proc has an entry named by its pid file. Nothing checks that
// the entry is QEMU: the test is deliberately the cheap one that list runs for every guest.
#include "store/state_files.h"

#include "store/vm_paths.h"
#include "sys/file_io.h"
#include "sys/unicode.h"

namespace korvel {

std::string readFileTrim(const std::string& path) {
  std::string content;
  if (!tryReadFile(path, content)) return std::string(kMissing);
  return std::string(trimWhiteSpace(content));
}

bool isMissing(std::string_view value) { return value == kMissing; }

bool pidTextNamesProcess(std::string_view pidText) {
  std::string proc = "/proc/";
  proc += trimWhiteSpace(pidText);
  return pathExists(proc);
}

bool vmRunning(std::string_view name) {
  std::string pid;
  return tryReadFile(pidFile(name), pid) && pidTextNamesProcess(pid);
}

}  // namespace korvel
