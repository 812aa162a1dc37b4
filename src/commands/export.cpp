/*
 * Packs a stopped guest into one tar archive: a manifest, the compressed disk, the public key and,
 * where there is one, the admin's user-data. The disk is first converted into a temporary file,
 * because the manifest and the tar header need its size and digest before its bytes are written.
 * The archive grows under a partial name and takes its final one when complete. Both temporary
 * files are removed if a step throws.
 */
#include "commands/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>

#include "commands/guest_process.h"
#include "provision/guest_record.h"
#include "report/info.h"
#include "store/guest_archive.h"
#include "store/qcow2.h"
#include "store/state_files.h"
#include "store/tool_failure.h"
#include "store/vm_paths.h"
#include "sys/digest.h"
#include "sys/fatal_error.h"
#include "sys/fd.h"
#include "sys/file_io.h"
#include "sys/json.h"
#include "sys/run.h"
#include "sys/signals.h"

namespace korvel {

namespace {

// Bounds the key and the user-data, which are held in memory whole; the disk is streamed instead.
constexpr size_t kSmallFileLimit = size_t{1} << 20;

// Removes a file on every way out unless kept.
struct TempFile {
  std::string path;
  bool kept = false;
  ~TempFile() {
    // The result is ignored: the object exists before its file does, and unlinking a file not yet
    // made just fails.
    if (!kept && !path.empty()) ::unlink(path.c_str());
  }
};

void writeAll(int fd, const std::string& path, std::string_view bytes) {
  if (!writeFully(fd, bytes)) fatalSys("write", path);
}

// Appends the file open as `in` (`size` bytes) to the archive, a piece at a time so that a
// caught signal is heard.
void appendFile(int out, const std::string& outPath, int in, const std::string& inPath,
                uint64_t size) {
  std::string buffer(size_t{4} << 20, '\0');
  uint64_t done = 0;
  while (done < size) {
    throwIfInterrupted();
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fatalSys("read", inPath);
    // The header already written promises `size` bytes; with fewer, a reader would take the next
    // member's header for disk data.
    if (n == 0) fatal("export: " + inPath + " ended early");
    writeAll(out, outPath, std::string_view(buffer.data(), static_cast<size_t>(n)));
    done += static_cast<uint64_t>(n);
  }
}

// 1 << 30 bytes are one GiB, so 1610612736 bytes give "1.5 GiB".
std::string sizeText(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1 << 30));
  return text;
}

}  // namespace

void exportVM(const std::string& name, const std::string& file) {
  // Taken before anything is read, so that the state files and the disk belong to one moment of
  // the guest.
  lockStoppedGuest(name);
  const GuestRecord guest = readGuestRecord(name);
  if (!guest.os.usable()) fatal("cannot determine OS for VM " + name);
  if (entryExists(file)) fatal("export: " + file + " exists; give a new file name");
  std::string key;
  if (!tryReadFile(vmPubKeyPath(name), key, kSmallFileLimit)) fatalSys("read", vmPubKeyPath(name));
  std::string own;
  // User-data is optional: ENOENT means there is none, while another error ends the export. The
  // errno must be tested before a further call can change it.
  const bool hasOwn = tryReadFile(ownUserDataPath(name), own, kSmallFileLimit);
  if (!hasOwn && errno != ENOENT) fatalSys("read", ownUserDataPath(name));
  // Used only for the note at the end, since the conversion writes just the disk's present state.
  std::optional<std::vector<Qcow2Snapshot>> snapshots = readQcow2Snapshots(diskPath(name));

  // Beside the archive, so that neither needs room elsewhere, and both removed on failure.
  const std::string dir = directoryOf(file);
  // The process id keeps two exports apart: web.tar exported by process 4711 uses
  // .web.tar.disk-4711.
  TempFile disk{joinPath({dir, "." + baseNameOf(file) + ".disk-" + std::to_string(::getpid())})};
  // Compressed: the file is for moving, often over a network, and a guest reads compressed
  // clusters as they are (what it writes later is stored plainly).
  RunResult converted =
      run({"qemu-img", "convert", "-c", "-f", "qcow2", "-O", "qcow2", diskPath(name), disk.path});
  if (!converted.succeeded()) {
    fatal(withStartFailure("export: qemu-img could not write the disk:\n" + converted.output,
                           converted, "qemu-img"));
  }
  if (::chmod(disk.path.c_str(), 0600) != 0) fatalSys("chmod", disk.path);
  struct stat st {};
  Fd in = openRegularFile(disk.path, st);
  if (!in.valid()) fatalSys("open", disk.path);
  // The compressed file's size, not the disk size the guest sees. The manifest, the tar header and
  // the copy loop must all use this one value.
  const uint64_t diskSize = static_cast<uint64_t>(st.st_size);
  // Covers the compressed image as it goes into the archive, so it can be checked without
  // converting anything back.
  std::string diskDigest = fileDigest(disk.path, "sha256");

  Json files = Json::object();
  files[kDiskMember] = Json::object({{"size", diskSize}, {"sha256", diskDigest}});
  files[kKeyMember] =
      Json::object({{"size", key.size()}, {"sha256", bytesDigest(key, "sha256", "export")}});
  if (hasOwn) {
    files[kUserDataMember] =
        Json::object({{"size", own.size()}, {"sha256", bytesDigest(own, "sha256", "export")}});
  }
  // Gives the stored text as a JSON string, or null when the guest has no such file: a CPU file
  // holding 4 becomes "4".
  auto number = [](const std::string& path) -> Json {
    std::string text = readFileTrim(path);
    return isMissing(text) ? Json() : Json(text);
  };
  Json manifest = Json::object({{"format", "korvel-se guest"},
                                {"version", 1},
                                {"source", name},
                                {"os", guest.os.text},
                                {"cpus", number(vmCPUsPath(name))},
                                {"memory_mib", number(vmMemoryPath(name))},
                                {"exported", utcTime(std::time(nullptr))},
                                {"files", std::move(files)}});
  const std::string manifestText = manifest.dump() + "\n";

  // In the archive's own directory, so that taking the final name need not move data between file
  // systems.
  TempFile part{file + ".part-" + std::to_string(::getpid())};
  Fd out(::open(part.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out.valid()) fatalSys("create", part.path);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // A tar member is its header, its bytes and zeros up to the next 512-byte block: 700 bytes get
  // 324 of padding.
  auto small = [&](const char* member, const std::string& bytes) {
    writeAll(out.get(), part.path, tarHeader(member, bytes.size(), now));
    writeAll(out.get(), part.path, bytes);
    writeAll(out.get(), part.path, tarPadding(bytes.size()));
  };
  // Goes first, so a reader knows the sizes and digests before the disk arrives.
  small(kManifestMember, manifestText);
  writeAll(out.get(), part.path, tarHeader(kDiskMember, diskSize, now));
  appendFile(out.get(), part.path, in.get(), disk.path, diskSize);
  writeAll(out.get(), part.path, tarPadding(diskSize));
  small(kKeyMember, key);
  if (hasOwn) small(kUserDataMember, own);
  // Two zero blocks mark the end of a tar archive.
  writeAll(out.get(), part.path, std::string(2 * kTarBlock, '\0'));
  commitFile(out.get(), part.path, file);
  // Set only after the commit: if that throws, the partial file is still removed.
  part.kept = true;
  if (snapshots && !snapshots->empty()) {
    // On standard error, so that standard output carries just the result line.
    std::fprintf(stderr,
                 "korvel-se: the disk's %zu snapshot%s not carried: the export holds the "
                 "guest's present state only\n",
                 snapshots->size(), snapshots->size() == 1 ? " is" : "s are");
  }
  std::printf("VM exported: %s to %s (%s, disk sha256 %s)\n", name.c_str(), file.c_str(),
              sizeText(diskSize).c_str(), diskDigest.substr(0, 16).c_str());
}

}  // namespace korvel
