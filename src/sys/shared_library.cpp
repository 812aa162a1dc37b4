#include "sys/shared_library.h"

#include "sys/fatal_error.h"

namespace korvel {

void cannotLoadLibrary(const LibraryName& library, const std::string& context, const char* reason) {
  fatal(context + ": cannot load " + library.role + ": " +
        (reason != nullptr ? reason : library.soname) + " (Debian package " + library.package +
        ")");
}

void* loadLibrary(const LibraryName& library, const std::string& context) {
  void* handle = ::dlopen(library.soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) cannotLoadLibrary(library, context, ::dlerror());
  return handle;
}

}  // namespace korvel
