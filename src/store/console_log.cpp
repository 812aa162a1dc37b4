/*
 * Reads the end of a guest's console log and answers questions about its last lines.
 * consoleLogTail reads a bounded piece of the file and lastLines splits it; lastShownLine and
 * showsCloudInitFinished work on lines already split, so a caller can read once and ask both.
 */
#include "store/console_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "store/vm_paths.h"
#include "sys/fd.h"
#include "sys/file_io.h"
#include "sys/unicode.h"

namespace korvel {

std::vector<std::string> lastLines(std::string_view text, size_t count, bool wholeFile) {
  std::vector<std::string_view> all;
  size_t begin = 0;
  if (!wholeFile) {
    size_t feed = text.find('\n');
    // With no line feed at all, the piece is a single line that may be cut, so nothing is
    // returned.
    begin = feed == std::string_view::npos ? text.size() : feed + 1;
  }
  while (begin < text.size()) {
    size_t feed = text.find('\n', begin);
    size_t end = feed == std::string_view::npos ? text.size() : feed;
    std::string_view line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    all.push_back(line);
    // Stepping past the line feed means that "a\nb\n" gives two lines, with no empty third one.
    begin = end + 1;
  }
  size_t first = all.size() > count ? all.size() - count : 0;
  return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
}

std::vector<std::string> consoleLogTail(const std::string& name, size_t count) {
  const std::string path = consoleLogPath(name);
  struct stat st {};
  Fd fd = openRegularFile(path, st, AT_FDCWD, O_NOFOLLOW);
  if (!fd.valid()) return {};
  const off_t size = st.st_size;
  const off_t from = size > static_cast<off_t>(kConsoleTailBytes)
                         ? size - static_cast<off_t>(kConsoleTailBytes)
                         : 0;
  std::string text(static_cast<size_t>(size - from), '\0');
  // The size was taken at opening and the guest may still be writing; the text is cut to the bytes
  // that were read, so no NUL filler remains.
  text.resize(preadFully(fd.get(), text.data(), text.size(), from));
  return lastLines(text, count, from == 0);
}

std::string lastShownLine(const std::vector<std::string>& lines) {
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    std::string_view text = trimWhiteSpace(*line);
    if (!text.empty()) return showableOnTerminal(text);
  }
  return "";
}

std::string lastConsoleLine(const std::string& name) {
  // The last screenful is enough to find a line with text in.
  return lastShownLine(consoleLogTail(name, 50));
}

bool showsCloudInitFinished(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    size_t version = line.find("Cloud-init v. ");
    // The search starts at the version text, so both parts must stand on one line and in this
    // order.
    if (version != std::string::npos && line.find(" finished at ", version) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace korvel
