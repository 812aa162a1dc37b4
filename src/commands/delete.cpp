#include "commands/delete.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "commands/guest_process.h"
#include "commands/protect.h"
#include "store/guest_control.h"
#include "store/guest_lock.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"
#include "sys/signals.h"
#include "sys/unicode.h"

namespace korvel {

namespace {
// A first word longer than this is no "YES"; reading stops there.
constexpr size_t kWordLimit = 4096;
// Nor does an answer come after this much leading white space.
constexpr size_t kInputLimit = size_t{64} * 1024;
}  // namespace

std::string readAnswer(int fd) {
  // Blocks are read: a terminal hands over one typed line per read, so nothing past the
  // answer's line is taken from it; other inputs need not keep what follows the answer.
  std::string pending;  // bytes of a code point not yet complete
  std::string word;
  bool inWord = false;
  size_t total = 0;
  char buf[512];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      throwIfInterrupted();
      continue;
    }
    if (n < 0) return "";
    if (n == 0) {
      if (!pending.empty()) word += pending;  // an unfinished sequence is no white space
      return word;
    }
    total += static_cast<size_t>(n);
    for (ssize_t i = 0; i < n; ++i) {
      pending += buf[i];
      while (!pending.empty()) {
        Decoded d = decodeUTF8(pending);
        if (d.kind == Decoded::Kind::kTruncated) break;
        bool space = d.kind == Decoded::Kind::kValid && isWhiteSpace(d.codePoint);
        if (inWord && space) return word;
        if (!inWord && d.kind == Decoded::Kind::kValid && d.codePoint == '\n') return "";
        if (!space) {
          inWord = true;
          word.append(pending, 0, d.length);
          if (word.size() > kWordLimit) return "";
        }
        pending.erase(0, d.length);
      }
    }
    if (total > kInputLimit) return "";
  }
}

void deleteVM(const std::string& name, bool confirmed) {
  lockGuest(name);
  const std::string dir = vmDir(name);
  if (!pathExists(dir)) fatal("VM does not exist");
  // Before the stop: a protected guest that runs goes on running.
  refuseProtected(name, "deleted");
  stopGuestProcess(name, kPowerOffSeconds, false);

  if (!confirmed) {
    std::printf("\nWARNING: Permanently delete VM \"%s\"?\nType YES to confirm: ", name.c_str());
    std::fflush(stdout);
    if (readAnswer(STDIN_FILENO) != "YES") {
      std::printf("Aborted.\n");
      return;
    }
  }
  // A guest that powered off by itself left its control directory behind.
  removeGuestControlOf(dir);
  std::string failedPath;
  if (int err = removeTree(dir, &failedPath); err != 0) fatalErrno("remove", failedPath, err);
  if (entryExists(dir)) fatalErrno("remove", dir, ENOTEMPTY);
  std::printf("VM deleted: %s\n", name.c_str());
}

}  // namespace korvel
