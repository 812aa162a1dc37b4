// The archive reader over arbitrary files: readTarMembers either refuses with its context or
// returns members that are korvel-se's names, each once, manifest.json first, each within the
// file; and a header that tarHeader writes reads back as the same member.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "store/guest_archive.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("input", 0);
  const std::string content(reinterpret_cast<const char*>(data), size);
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size())) {
    abort();
  }
  try {
    std::vector<korvel::TarMember> members = korvel::readTarMembers(fd, size, "import x");
    std::set<std::string> names;
    for (const korvel::TarMember& m : members) {
      if (!names.insert(m.name).second || m.offset > size || m.size > size - m.offset) abort();
    }
    if (members.empty() || members[0].name != korvel::kManifestMember) abort();
  } catch (const korvel::FatalError& e) {
    if (e.message().rfind("import x: ", 0) != 0 && e.message().rfind("read import x", 0) != 0) {
      abort();
    }
  }
  // Written and read back: the member's name and size, whatever the size.
  if (size >= 8) {
    uint64_t memberSize = 0;
    for (size_t i = 0; i < 8; ++i) memberSize = (memberSize << 8) | data[i];
    std::string why;
    auto back = korvel::parseTarHeader(korvel::tarHeader(korvel::kDiskMember, memberSize, 0), why);
    if (!back || back->name != korvel::kDiskMember || back->size != memberSize) abort();
  }
  return 0;
}
