/*
 * Reads, writes, replaces, copies and removes files through direct system calls. Replacing and
 * copying both fill a temporary file and then meet in commit, which syncs the data, renames the
 * file and syncs the directory, in that order. The helpers in the unnamed namespace hand back a
 * WriteFailure, so that one path serves the callers that throw and tryReplaceFile, which returns
 * false. Whole-file reads pass through openRegularFile and then readInto. removeTree shares two
 * variables with its nftw callback and so must not run on two threads at once.
 */
#include "sys/file_io.h"

#include <fcntl.h>
#include <ftw.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <optional>

#include "sys/fatal_error.h"
#include "sys/fd.h"
#include "sys/signals.h"

namespace korvel {

namespace {

// nftw offers no context pointer; a tree removal runs on the one thread at a time.
int treeErrno = 0;
std::string treeFailedPath;

// nftw calls this for each entry. Only the first failure is kept, and an entry that is already
// gone counts as removed. The result is 0 even after a failure, because any other value would stop
// the walk.
int removeEntry(const char* path, const struct stat*, int type, struct FTW*) {
  int rc = type == FTW_DP ? ::rmdir(path) : ::unlink(path);
  if (rc != 0 && errno != ENOENT && treeErrno == 0) {
    treeErrno = errno;
    treeFailedPath = path;
  }
  return 0;
}

// A failed step of a write: the operation's name and errno.
struct WriteFailure {
  const char* op;
  int err;
};

// Syncing a file does not make its name durable: a new, renamed or removed entry lasts through a
// crash only once the directory is synced too.
std::optional<WriteFailure> syncDirectory(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return WriteFailure{"open", errno};
  if (::fsync(fd.get()) != 0) return WriteFailure{"sync", errno};
  return std::nullopt;
}

// The data must reach the disk before the rename, or a crash could leave the final name on an
// incomplete file. When only the directory sync fails, the rename has already happened and `path`
// shows the new content.
std::optional<WriteFailure> commit(int fd, const std::string& tmpPath, const std::string& path) {
  if (::fsync(fd) != 0) return WriteFailure{"sync", errno};
  if (::rename(tmpPath.c_str(), path.c_str()) != 0) return WriteFailure{"rename", errno};
  return syncDirectory(directoryOf(path));
}

std::optional<WriteFailure> replace(const std::string& path, const std::string& content,
                                    mode_t mode) {
  // The temporary file lies beside `path` because rename cannot cross file systems. The process id
  // keeps two processes from sharing one: process 42 writes /a/b as /a/b.tmp-42.
  const std::string tmp = path + ".tmp-" + std::to_string(::getpid());
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd.valid()) return WriteFailure{"open", errno};
  std::optional<WriteFailure> failure;
  if (!writeFully(fd.get(), content)) failure = WriteFailure{"write", errno};
  if (!failure) failure = commit(fd.get(), tmp, path);
  // close runs whatever happened before, but its error counts only when there was no earlier one,
  // so the first cause is reported.
  if (fd.close() != 0 && !failure) failure = WriteFailure{"close", errno};
  if (failure) ::unlink(tmp.c_str());
  return failure;
}

}  // namespace

// "/a/b" gives "/a", "/a" gives "/" and "a" gives ".", which syncDirectory can open as the working
// directory.
std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A path that ends in a slash has an empty base name.
std::string baseNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `limit` bounds all of `out`, including what it held at the call, so one string can be filled
// over several calls. With `limit` 10000 and `out` empty, the first read asks for 8192 bytes and,
// if it gets them all, the next for 1808.
ReadEnd readInto(int fd, std::string& out, size_t limit, Source source) {
  char buf[8192];
  while (out.size() < limit) {
    size_t want = std::min(sizeof buf, limit - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      if (source == Source::kRegularFile && static_cast<size_t>(n) < want) {
        return ReadEnd::kEndOfFile;
      }
    } else if (n == 0) {
      return ReadEnd::kEndOfFile;
    } else if (errno != EINTR) {
      return ReadEnd::kError;
    }
  }
  return ReadEnd::kLimit;
}

size_t preadFully(int fd, char* to, size_t count, off_t at) {
  size_t got = 0;
  while (got < count) {
    // Offset and count both follow `got`: after 100 of 300 bytes from offset 1000, the next call
    // asks for 200 at 1100.
    ssize_t n = ::pread(fd, to + got, count - got, at + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

bool sendFully(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// On false, part of `data` may already be written and the amount is not reported, so the target
// has to be treated as incomplete.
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

bool tryReadFile(const std::string& path, std::string& out, size_t limit) {
  return tryReadFileAt(AT_FDCWD, path, out, limit);
}

Fd openToRead(const std::string& path, struct stat& st, int dirfd, int flags) {
  Fd fd(::openat(dirfd, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags));
  // `st` comes from the open descriptor and not from the path, so it describes the very file that
  // will be read, even if the name is given to another meanwhile.
  if (fd.valid() && ::fstat(fd.get(), &st) != 0) fd.reset();
  return fd;
}

Fd openRegularFile(const std::string& path, struct stat& st, int dirfd, int flags) {
  Fd fd = openToRead(path, st, dirfd, flags);
  if (fd.valid() && !S_ISREG(st.st_mode)) {
    // Closed first and errno set after, since close may change errno itself.
    fd.reset();
    errno = EINVAL;
  }
  return fd;
}

bool tryReadFileAt(int dirfd, const std::string& path, std::string& out, size_t limit) {
  out.clear();
  struct stat st {};
  Fd fd = openRegularFile(path, st, dirfd);
  if (!fd.valid()) return false;
  // One byte more than allowed is asked for, to tell a full file from one too long. With `limit`
  // 100, a file of 100 bytes ends short of 101 and passes, while a longer one stops at 101 and
  // gives EFBIG. `limit` must stay below the largest size_t, or the sum wraps to 0.
  ReadEnd end = readInto(fd.get(), out, limit + 1, Source::kRegularFile);
  if (end == ReadEnd::kError) return false;
  if (out.size() > limit) {
    out.clear();
    errno = EFBIG;
    return false;
  }
  return true;
}

void writeFile(const std::string& path, const std::string& content, mode_t mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd.valid()) fatalSys("open", path);
  if (!writeFully(fd.get(), content)) fatalSys("write", path);
  // Closed by hand because a late write error may show only here, and the Fd destructor ignores
  // close's result.
  if (fd.close() != 0) fatalSys("close", path);
}

void commitFile(int fd, const std::string& tmpPath, const std::string& path) {
  if (auto failure = commit(fd, tmpPath, path)) fatalErrno(failure->op, path, failure->err);
}

// Errors name the file being replaced: the temporary name is of no use to the reader.
void replaceFile(const std::string& path, const std::string& content, mode_t mode) {
  if (auto failure = replace(path, content, mode)) fatalErrno(failure->op, path, failure->err);
}

bool tryReplaceFile(const std::string& path, const std::string& content, mode_t mode) {
  return !replace(path, content, mode);
}

void syncFileAndDirectory(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) fatalSys("open", path);
  if (::fsync(fd.get()) != 0) fatalSys("sync", path);
  if (auto failure = syncDirectory(directoryOf(path))) {
    fatalErrno(failure->op, directoryOf(path), failure->err);
  }
}

void removeFileDurably(const std::string& path) {
  if (::unlink(path.c_str()) != 0) {
    // Nothing was removed, so there is no change to the directory to sync.
    if (errno == ENOENT) return;
    fatalSys("remove", path);
  }
  if (auto failure = syncDirectory(directoryOf(path))) {
    fatalErrno(failure->op, directoryOf(path), failure->err);
  }
}

// Parents are made by recursion. For a/b/c with only a present, the first mkdir fails with ENOENT,
// the inner call makes a/b, and the second mkdir makes a/b/c.
void makeDirs(const std::string& path, mode_t mode) {
  // The directory itself first: it nearly always exists, and then one call is all it costs.
  if (::mkdir(path.c_str(), mode) == 0) return;
  // A missing or non-directory parent is reported under the parent's own path.
  if (errno == ENOENT || errno == ENOTDIR) {
    std::string parent = directoryOf(path);
    if (parent != path && parent != "/" && parent != ".") {
      makeDirs(parent, mode);
      if (::mkdir(path.c_str(), mode) == 0) return;
    }
  }
  // EEXIST may mean a directory, perhaps one made by another process in the meantime, or some
  // other entry; stat decides, and accepts a link to a directory.
  if (errno != EEXIST) fatalSys("mkdir", path);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) fatalSys("mkdir", path);
  if (!S_ISDIR(st.st_mode)) fatalErrno("mkdir", path, ENOTDIR);
}

// The or only adds bits: 002 becomes 022, and 077 stays 077.
void narrowFileCreationMask() { ::umask(currentUmask() | 022); }

mode_t currentUmask() {
  // The mask can be read only by setting one, so 022 is in force until the next call puts the old
  // mask back.
  mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

bool pathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool entryExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

int removeTree(const std::string& path, std::string* failedPath) {
  treeErrno = 0;
  treeFailedPath.clear();
  // FTW_DEPTH visits a directory after its contents, as rmdir needs, and FTW_PHYS does not follow
  // links. The callback returns 0, so another result is nftw's own error, recorded under `path`
  // unless an entry failed first. A `path` that does not exist counts as removed.
  if (::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) != 0 && treeErrno == 0 &&
      errno != ENOENT) {
    treeErrno = errno;
    treeFailedPath = path;
  }
  if (failedPath != nullptr) *failedPath = treeFailedPath;
  return treeErrno;
}

void copyFileDurably(const std::string& from, const std::string& to) {
  constexpr size_t kCopyChunk = size_t{64} << 20;
  struct stat st {};
  Fd in = openRegularFile(from, st, AT_FDCWD, O_NOFOLLOW);
  if (!in.valid()) fatalSys("open", from);
  const std::string part = to + ".part";
  // O_EXCL makes a leftover part file an error (EEXIST), so it must be removed before a new try,
  // and two copies to one target cannot write into the same file.
  Fd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out.valid()) fatalSys("create", part);
  // A clone that fails for any reason leads to the copy loop.
  if (::ioctl(out.get(), FICLONE, in.get()) != 0) {
    off_t left = st.st_size;
    while (left > 0) {
      throwIfInterrupted();
      // Null offsets make the kernel use and advance the descriptors' own offsets, so each round
      // goes on where the last one stopped. A file of 150 MiB takes at least three rounds: 64, 64
      // and 22.
      ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr,
                                    std::min<size_t>(kCopyChunk, static_cast<size_t>(left)), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fatalSys("copy " + from + " to", part);
      if (n == 0) fatalErrno("copy " + from + " to", part, EIO);  // the source shrank
      left -= n;
    }
  }
  commitFile(out.get(), part, to);
}

}  // namespace korvel
