// The seed image readers over arbitrary bytes (a descriptor sector, a directory and a meta-data
// text): they never fail, and what they find lies within what they were given.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "store/seed_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  std::string pvd = in.substr(0, std::min<size_t>(in.size(), 2048));
  std::string rest = in.size() > 2048 ? in.substr(2048) : "";
  if (auto root = korvel::isoRootDirectory(pvd)) {
    if (root->offset % 2048 != 0) abort();
  }
  if (auto file = korvel::isoFindFile(rest, "meta-data", "META_DAT.;1")) {
    if (file->offset % 2048 != 0) abort();
  }
  if (auto id = korvel::instanceIDFromMetaData(in)) {
    if (id->empty() || id->find('\n') != std::string::npos) abort();
    if (in.find("instance-id: " + *id) == std::string::npos) abort();
  }
  return 0;
}
