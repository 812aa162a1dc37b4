#include "commands/clone.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "commands/address_in_use.h"
#include "commands/guest_process.h"
#include "commands/unfinished_guest.h"
#include "provision/bridge.h"
#include "provision/guest_record.h"
#include "provision/ipv4.h"
#include "provision/mac.h"
#include "provision/seed.h"
#include "provision/ssh_key.h"
#include "provision/yaml_name.h"
#include "store/guest_lock.h"
#include "store/os_images.h"
#include "store/qcow2.h"
#include "store/state_files.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/fd.h"
#include "sys/file_io.h"
#include "sys/signals.h"

namespace korvel {

namespace {

constexpr size_t kKeyLimit = size_t{64} * 1024;
constexpr size_t kCopyChunk = size_t{64} << 20;

// Copies the disk at `from` to `to` (mode 0600), durably: a reflink where the file system
// shares blocks (btrfs, XFS), else the kernel's copy, a piece at a time so that Ctrl-C is heard.
void copyDisk(const std::string& from, const std::string& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!in.valid() || ::fstat(in.get(), &st) != 0) fatalSys("open", from);
  if (!S_ISREG(st.st_mode)) fatalErrno("open", from, EINVAL);
  const std::string part = to + ".part";
  Fd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out.valid()) fatalSys("create", part);
  if (::ioctl(out.get(), FICLONE, in.get()) != 0) {
    off_t left = st.st_size;
    while (left > 0) {
      throwIfInterrupted();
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

std::string sourceKey(const std::string& source, const std::string& pubKeyPath) {
  if (!pubKeyPath.empty()) return keyFileBytesOnce(pubKeyPath);
  std::string key;
  if (!tryReadFile(vmPubKeyPath(source), key, kKeyLimit)) fatalSys("read", vmPubKeyPath(source));
  return key;
}

void copyStateFile(const std::string& from, const std::string& to) {
  if (!entryExists(from)) return;
  writeStateFile(to, readFileTrim(from));
}

}  // namespace

void cloneVM(const std::string& source, const std::string& target, const std::string& ip,
             const std::string& pubKeyPath) {
  checkNameForCloudInit(target);
  ensureBridgeExists();
  validateStaticIPv4(ip);
  refuseGatewayAddress(ip);
  if (!entryExists(diskPath(source))) fatal("VM does not exist: " + source);
  if (entryExists(vmDir(target))) fatal("VM already exists: " + target);
  refuseAddressInUse(target, ip);
  const std::string key = sourceKey(source, pubKeyPath);
  checkPublicKey(key);
  const GuestRecord from = readGuestRecord(source);
  if (!from.os.usable()) fatal("cannot determine OS for VM " + source);
  const std::string& osName = from.os.text;

  lockStoppedGuest(source);
  UnfinishedGuest guest(target);
  if (::mkdir(vmDir(target).c_str(), 0755) != 0) {
    if (errno == EEXIST) fatal("VM already exists: " + target);
    fatalSys("mkdir", vmDir(target));
  }
  guest.made() = true;
  lockGuest(target);
  refuseAddressInUse(target, ip);  // again under the lock
  replaceFile(vmPubKeyPath(target), key);
  writeStateFile(osNamePath(target), osName);
  writeStateFile(vmIPPath(target), ip);
  const std::string mac = generateLocallyAdministeredMAC();
  writeStateFile(vmMACPath(target), mac);
  copyStateFile(vmCPUsPath(source), vmCPUsPath(target));
  copyStateFile(vmMemoryPath(source), vmMemoryPath(target));
  copyDisk(diskPath(source), diskPath(target));
  std::optional<Qcow2Facts> disk = readQcow2Facts(diskPath(target));
  if (!disk || disk->backingFile.empty())
    fatal("the copy of " + diskPath(source) + " is no overlay");
  createCloudInitSeed(target, osName, vmPubKeyPath(target), ip, mac);
  guest.finish();
  std::printf("VM cloned: %s from %s OS: %s IP: %s BRIDGE: %s\n", target.c_str(), source.c_str(),
              osName.c_str(), ip.c_str(), std::string(bridgeName).c_str());
}

}  // namespace korvel
