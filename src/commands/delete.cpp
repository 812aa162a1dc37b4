#include "commands/delete.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "commands/guest_process.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"
#include "sys/unicode.h"

namespace korvel {

std::string readAnswer(int fd) {
  // Bytes are read one at a time so that nothing past the answer is taken from the input.
  std::string pending;  // bytes of a code point not yet complete
  std::string word;
  bool inWord = false;
  for (;;) {
    char byte;
    ssize_t n = ::read(fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "";
    if (n == 0) {
      if (!pending.empty()) word += pending;  // an unfinished sequence is no white space
      return word;
    }
    pending += byte;
    while (!pending.empty()) {
      Decoded d = decodeUTF8(pending);
      if (d.kind == Decoded::Kind::kTruncated) break;
      bool space = d.kind == Decoded::Kind::kValid && isWhiteSpace(d.codePoint);
      if (inWord && space) return word;
      if (!inWord && d.kind == Decoded::Kind::kValid && d.codePoint == '\n') return "";
      if (!space) {
        inWord = true;
        word.append(pending, 0, d.length);
      }
      pending.erase(0, d.length);
    }
  }
}

void deleteVM(const std::string& name) {
  if (!pathExists(vmDir(name))) fatal("VM does not exist");
  const std::string pidPath = pidFile(name);
  std::string pid;
  if (tryReadFile(pidPath, pid)) endGuestProcess(pid, pidPath);

  std::printf("\nWARNING: Permanently delete VM \"%s\"?\nType YES to confirm: ", name.c_str());
  std::fflush(stdout);
  if (readAnswer(STDIN_FILENO) == "YES") {
    removeTree(vmDir(name));
    std::printf("VM deleted: %s\n", name.c_str());
  } else {
    std::printf("Aborted.\n");
  }
}

}  // namespace korvel
