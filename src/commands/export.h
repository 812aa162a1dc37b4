#pragma once

#include <string>

namespace korvel {

/// `export NAME FILE`: writes the stopped guest `name` to the new file `file` as one archive
/// (store/guest_archive.h): its disk and base made one image standing alone by qemu-img
/// convert (the disk's snapshots are not carried, and standard error says so), its key, its
/// own user-data and a manifest with each member's SHA-256. Written beside `file` and renamed
/// onto it, mode 0600; prints "VM exported: ...". Throws FatalError, leaving nothing.
void exportVM(const std::string& name, const std::string& file);

}  // namespace korvel
