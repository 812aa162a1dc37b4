/*
 * Applies new CPU, memory and disk values to one guest in three stages: check them all, write,
 * report. An empty field in the request leaves that value as it is and is carried through the code
 * as 0. CPUs and memory go into state files, while qemu-img grows the disk in place.
 */
#include "commands/resize.h"

#include <cstdio>

#include "commands/guest_process.h"
#include "store/qcow2.h"
#include "store/state_files.h"
#include "store/tool_failure.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"
#include "sys/run.h"

namespace korvel {

namespace {
constexpr uint64_t kGiB = uint64_t{1} << 30;
}  // namespace

void resizeVM(const std::string& name, const SizeRequest& sizes) {
  lockStoppedGuest(name);
  // Every value checked before anything is written.
  const int cpus = sizes.cpus.empty() ? 0 : checkCPUs(sizes.cpus);
  const int memory = sizes.memory.empty() ? 0 : checkMemoryMiB(sizes.memory);
  const std::optional<Qcow2Facts> disk = readQcow2Facts(diskPath(name));
  if (!disk) fatal("cannot read the size of " + diskPath(name));
  int64_t diskGiB = 0;
  if (!sizes.disk.empty()) {
    diskGiB = checkDiskGiB(sizes.disk, 0);
    // Compared in bytes, since a disk need not be a whole number of GiB: at 10.5 GiB a request for
    // 10 is refused, and the message rounds up to offer 11.
    if (static_cast<uint64_t>(diskGiB) * kGiB < disk->virtualSize) {
      fatal("the disk of VM " + name + " is " + std::to_string(disk->virtualSize / kGiB) +
            " GiB and can only grow: --disk " + sizes.disk +
            "\nA smaller disk would cut off the guest's file system; give at least " +
            std::to_string((disk->virtualSize + kGiB - 1) / kGiB) + ".");
    }
  }
  // These writes stand even when qemu-img fails below.
  if (cpus > 0) writeStateFile(vmCPUsPath(name), std::to_string(cpus));
  if (memory > 0) writeStateFile(vmMemoryPath(name), std::to_string(memory));
  bool grown = false;
  // Asking for the present size is allowed and skips qemu-img.
  if (diskGiB > 0 && static_cast<uint64_t>(diskGiB) * kGiB > disk->virtualSize) {
    RunResult resize = run({"qemu-img", "resize", diskPath(name), std::to_string(diskGiB) + "G"});
    if (!resize.succeeded()) {
      fatal(withStartFailure("disk resize failed:\n" + resize.output, resize, "qemu-img"));
    }
    syncFileAndDirectory(diskPath(name));
    grown = true;
  }
  // Read back so that the line also shows values that were not asked for.
  const GuestSizes now = readGuestSizes(name);
  const uint64_t size = grown ? static_cast<uint64_t>(diskGiB) * kGiB : disk->virtualSize;
  std::printf("VM resized: %s CPUs: %d memory: %d MiB disk: %llu GiB\n", name.c_str(), now.cpus,
              now.memoryMiB, static_cast<unsigned long long>(size / kGiB));
  std::fputs(grown ? "Changes apply on next boot; the guest grows its root file system then.\n"
                   : "Changes apply on next boot.\n",
             stdout);
}

}  // namespace korvel
