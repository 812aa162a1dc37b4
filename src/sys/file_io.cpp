#include "sys/file_io.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "sys/fatal_error.h"
#include "sys/fd.h"

namespace korvel {

namespace {

bool readAll(int fd, std::string& out) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

int removeEntry(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_DP) {
    ::rmdir(path);
  } else {
    ::unlink(path);
  }
  return 0;
}

}  // namespace

bool writeFully(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool tryReadFile(const std::string& path, std::string& out) {
  out.clear();
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  return readAll(fd.get(), out);
}

std::string readFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) fatalSys("open", path);
  std::string out;
  if (!readAll(fd.get(), out)) fatalSys("read", path);
  return out;
}

namespace {

// Creates or empties `target` and writes `content` whole; errors name `shownPath`.
void writeWhole(const std::string& target, const std::string& shownPath,
                const std::string& content, mode_t mode) {
  Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd.valid()) fatalSys("open", shownPath);
  if (!writeFully(fd.get(), content)) fatalSys("write", shownPath);
  if (fd.close() != 0) fatalSys("close", shownPath);
}

}  // namespace

void writeFile(const std::string& path, const std::string& content, mode_t mode) {
  writeWhole(path, path, content, mode);
}

void replaceFile(const std::string& path, const std::string& content, mode_t mode) {
  // Errors name the file being replaced: the temporary name is of no use to the reader.
  const std::string tmp = path + ".tmp-" + std::to_string(::getpid());
  try {
    writeWhole(tmp, path, content, mode);
    if (::rename(tmp.c_str(), path.c_str()) != 0) fatalSys("rename", path);
  } catch (const FatalError&) {
    ::unlink(tmp.c_str());
    throw;
  }
}

void makeDirs(const std::string& path, mode_t mode) {
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    std::string part = path.substr(0, end);
    if (!part.empty() && ::mkdir(part.c_str(), mode) != 0) {
      if (errno != EEXIST) fatalSys("mkdir", part);
      struct stat st;
      if (::stat(part.c_str(), &st) != 0) fatalSys("mkdir", part);
      if (!S_ISDIR(st.st_mode)) fatalErrno("mkdir", part, ENOTDIR);
    }
    if (end == std::string::npos) return;
  }
}

bool pathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool entryExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

void removeTree(const std::string& path) {
  ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace korvel
