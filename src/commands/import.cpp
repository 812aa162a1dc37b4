// An archive is outside input: every member is judged before it is used, the disk with every
// check a downloaded image gets, and a guest is made from it only as clone makes one (its own
// MAC, address and seed). Whatever fails leaves no guest behind.
#include "commands/import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "commands/address_in_use.h"
#include "commands/unfinished_guest.h"
#include "provision/bridge.h"
#include "provision/ipv4.h"
#include "provision/mac.h"
#include "provision/seed.h"
#include "provision/ssh_key.h"
#include "provision/user_data.h"
#include "provision/yaml_name.h"
#include "store/guest_archive.h"
#include "store/guest_lock.h"
#include "store/guest_sizes.h"
#include "store/image_check.h"
#include "store/os_images.h"
#include "store/state_files.h"
#include "store/vm_paths.h"
#include "sys/digest.h"
#include "sys/fatal_error.h"
#include "sys/fd.h"
#include "sys/file_io.h"
#include "sys/json.h"
#include "sys/signals.h"

namespace korvel {

namespace {

// 64 * 1024 is 65536: a manifest of exactly that many bytes is still read, one of 65537 is
// refused.
constexpr size_t kManifestLimit = size_t{64} * 1024;

// The members give only names, sizes and offsets into `fd`; their bytes stay in the file and are
// read with pread at those offsets. The descriptor must therefore stay open as long as any member
// is still to be read.
struct Archive {
  std::string path;
  Fd fd;
  std::vector<TarMember> members;

  // The pointer goes into `members`, so that vector must not change while a caller holds it. A
  // null result is no error here: importVM decides which members it can do without.
  const TarMember* find(std::string_view name) const {
    for (const TarMember& m : members) {
      if (m.name == name) return &m;
    }
    return nullptr;
  }
};

// Callers dereference what they have just tested right after calling this, so it must not return.
[[noreturn]] void refuse(const std::string& file, const std::string& why) {
  fatal("import " + file + ": nothing was made, " + why);
}

// The bytes of a small member, at most `limit`.
std::string readMember(const Archive& archive, const TarMember& member, size_t limit) {
  // The size is the archive's own claim, so it is held to the limit before memory is set aside for
  // it.
  if (member.size > limit) {
    refuse(archive.path,
           "its " + member.name + " is larger than " + std::to_string(limit) + " bytes");
  }
  std::string bytes(static_cast<size_t>(member.size), '\0');
  size_t done = 0;
  // pread may give less than asked: of 100 bytes it may return 60, and the next turn asks for 40
  // at offset + 60. Zero bytes means the file ends before the member does, which fails instead of
  // looping for good.
  while (done < bytes.size()) {
    ssize_t n = ::pread(archive.fd.get(), bytes.data() + done, bytes.size() - done,
                        static_cast<off_t>(member.offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fatalSys("read", archive.path);
    done += static_cast<size_t>(n);
  }
  return bytes;
}

// The manifest's entry for `member`: its size and digest, which the member must match.
void checkListed(const Archive& archive, const Json& files, const TarMember& member,
                 const std::string& digest) {
  // Each lookup passes a null on, so a missing entry, a missing field and a field of the wrong
  // type all end in the one refusal below.
  const Json* entry = files.find(member.name);
  const Json* size = entry != nullptr ? entry->find("size") : nullptr;
  const Json* sha = entry != nullptr ? entry->find("sha256") : nullptr;
  if (size == nullptr || !size->isUnsigned() || sha == nullptr || !sha->isString()) {
    refuse(archive.path, "its manifest does not describe " + member.name);
  }
  if (size->unsignedValue() != member.size) {
    refuse(archive.path, member.name + " is not the size its manifest gives");
  }
  if (sha->string() != digest) {
    refuse(archive.path, member.name +
                             "'s SHA-256 is not the one its manifest gives: it was "
                             "changed or damaged");
  }
}

// Copies the disk member into `to` (created 0600), computing its digest on the way.
std::string copyDisk(const Archive& archive, const TarMember& member, const std::string& to,
                     Fd& out) {
  // O_EXCL and O_NOFOLLOW make an existing file or link at `to` an error, so nothing already there
  // is written through. It is opened for reading too, because importVM has the header checked
  // through this same descriptor.
  out.reset(::open(to.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out.valid()) fatalSys("create", to);
  Digest digest("sha256", "import");
  std::string buffer(size_t{4} << 20, '\0');
  uint64_t done = 0;
  // The copy goes in pieces of at most 4 MiB, so a 10 MiB disk takes 4, 4 and 2 when each read is
  // full. An interrupt is noticed between pieces, not only at the end of a large disk.
  while (done < member.size) {
    throwIfInterrupted();
    size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), member.size - done));
    ssize_t n =
        ::pread(archive.fd.get(), buffer.data(), want, static_cast<off_t>(member.offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fatalSys("read", archive.path);
    std::string_view piece(buffer.data(), static_cast<size_t>(n));
    // The digest takes the very bytes that are written next, so it speaks for the copy even if the
    // archive changes during the import.
    if (!digest.update(piece)) fatal("import: the digest failed");
    if (!writeFully(out.get(), piece)) fatalSys("write", to);
    done += static_cast<uint64_t>(n);
  }
  if (::fsync(out.get()) != 0) fatalSys("sync", to);
  return digest.hex();
}

}  // namespace

// Everything small (manifest, key, user-data) is judged before the guest's directory is made. Only
// the disk, too large to hold in memory, is copied first and judged afterwards, under a temporary
// name.
void importVM(const std::string& file, const std::string& name, const std::string& ip,
              const std::string& pubKeyPath) {
  checkNewGuest(name, ip);

  Archive archive;
  archive.path = file;
  struct stat st {};
  archive.fd = openRegularFile(file, st);
  if (!archive.fd.valid() && errno == EINVAL) refuse(file, "it is no regular file");
  if (!archive.fd.valid()) fatalSys("open", file);
  archive.members =
      readTarMembers(archive.fd.get(), static_cast<uint64_t>(st.st_size), "import " + file);

  // The manifest is taken by position, as the first member. Text that does not parse leaves
  // `manifest` empty, so both fields below are null and the same refusal covers it.
  std::optional<Json> manifest = parseJson(readMember(archive, archive.members[0], kManifestLimit));
  const Json* format = manifest ? manifest->find("format") : nullptr;
  const Json* version = manifest ? manifest->find("version") : nullptr;
  if (format == nullptr || !format->isString() || format->string() != "korvel-se guest" ||
      version == nullptr || !version->isUnsigned() || version->unsignedValue() != 1) {
    refuse(file, "its manifest.json is no manifest of a korvel-se guest (version 1)");
  }
  const Json* osField = manifest->find("os");
  const Json* files = manifest->find("files");
  if (osField == nullptr || !osField->isString() || !isCatalogueKey(osField->string())) {
    refuse(file, "its manifest names no OS of the catalogue");
  }
  if (files == nullptr || !files->isObject()) refuse(file, "its manifest lists no files");
  const std::string osName = osField->string();
  // An absent or null field gives nullopt, and then no state file is written for it further down.
  // The manifest holds these numbers as strings: "2" goes on to `check`, a bare 2 is refused.
  auto sizeOf = [&](const char* field, auto check) -> std::optional<int> {
    const Json* value = manifest->find(field);
    if (value == nullptr || value->isNull()) return std::nullopt;
    if (!value->isString()) refuse(file, std::string("its manifest's ") + field + " is no number");
    return check(value->string());
  };
  const std::optional<int> cpus = sizeOf("cpus", checkCPUs);
  const std::optional<int> memory = sizeOf("memory_mib", checkMemoryMiB);

  const TarMember* diskMember = archive.find(kDiskMember);
  const TarMember* keyMember = archive.find(kKeyMember);
  if (diskMember == nullptr) refuse(file, "it holds no disk.qcow2");
  if (keyMember == nullptr && pubKeyPath.empty()) refuse(file, "it holds no pubkey.pub");
  std::string key;
  if (keyMember != nullptr) {
    // The archive's key is checked against the manifest even when `pubKeyPath` replaces it, so a
    // damaged archive is refused either way.
    std::string bytes = readMember(archive, *keyMember, kKeyFileLimit);
    checkListed(archive, *files, *keyMember, bytesDigest(bytes, "sha256", "import"));
    if (pubKeyPath.empty()) key = bytes;
  }
  if (!pubKeyPath.empty()) key = keyFileBytesOnce(pubKeyPath);
  // Runs on whichever key was chosen, the archive's or the caller's.
  checkPublicKey(key);
  std::optional<std::string> own;
  if (const TarMember* member = archive.find(kUserDataMember)) {
    own = readMember(archive, *member, kUserDataLimit);
    checkListed(archive, *files, *member, bytesDigest(*own, "sha256", "import"));
    if (std::string problem = userDataProblem(*own); !problem.empty()) {
      refuse(file, "its user-data.own: " + problem);
    }
  }
  // The manifest is exempt because it cannot hold its own digest.
  for (const TarMember& member : archive.members) {
    if (files->find(member.name) == nullptr && member.name != kManifestMember) {
      refuse(file, "its manifest does not list " + member.name);
    }
  }

  UnfinishedGuest guest(name);
  // mkdir both tests and claims the name: of two imports of one name, only one gets past it.
  // `made()` is set only after it succeeds, so a directory that belongs to another guest is not
  // marked as this import's own.
  if (::mkdir(vmDir(name).c_str(), 0755) != 0) {
    if (errno == EEXIST) fatal("VM already exists: " + name);
    fatalSys("mkdir", vmDir(name));
  }
  guest.made() = true;
  lockGuest(name);
  refuseAddressInUse(name, ip);  // again under the lock
  // The disk first, judged where it will stay: a part file in the guest's own directory.
  const std::string part = diskPath(name) + ".part";
  Fd disk;
  const std::string digest = copyDisk(archive, *diskMember, part, disk);
  // The digest comes before the image checks, so damage is reported as damage and qemu-img is run
  // only on bytes the manifest vouches for.
  checkListed(archive, *files, *diskMember, digest);
  const std::string refusal = "import " + file +
                              ": nothing was made, its disk is not a plain, "
                              "whole qcow2 image standing alone: ";
  checkImageHeader(refusal, part, disk.get());
  checkImageWithQemuImg(refusal, part);
  // The disk gets its final name only after every check. Other commands, lockStoppedGuest among
  // them, take a file at that path to mean that the guest exists.
  commitFile(disk.get(), part, diskPath(name));

  replaceFile(vmPubKeyPath(name), key);
  writeStateFile(osNamePath(name), osName);
  writeStateFile(vmIPPath(name), ip);
  // One new MAC goes into both the state file and the seed, which must agree.
  const std::string mac = generateLocallyAdministeredMAC();
  writeStateFile(vmMACPath(name), mac);
  if (cpus) writeStateFile(vmCPUsPath(name), std::to_string(*cpus));
  if (memory) writeStateFile(vmMemoryPath(name), std::to_string(*memory));
  if (own) replaceFile(ownUserDataPath(name), *own, 0600);  // it often holds passwords
  // The seed is given the path of the stored key, not its bytes, so the key file has to be written
  // before this.
  createCloudInitSeed(name, osName, vmPubKeyPath(name), ip, mac);
  // This stays after the last step that can fail: an exception before it, even from the seed,
  // still finds the guest marked unfinished.
  guest.finish();
  std::printf("VM imported: %s from %s OS: %s IP: %s BRIDGE: %s\n", name.c_str(), file.c_str(),
              osName.c_str(), ip.c_str(), std::string(bridgeName).c_str());
}

}  // namespace korvel
