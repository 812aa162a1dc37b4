/*
 * Opens shared libraries at run time through dlopen, where loadLibrary wraps tryLoadLibrary and
 * turns its failure text into a fatal error naming the Debian package.
 */
#include "sys/shared_library.h"

#include "sys/fatal_error.h"

namespace korvel {

void cannotLoadLibrary(const LibraryName& library, const std::string& context, const char* reason) {
  fatal(context + ": cannot load " + library.role + ": " +
        (reason != nullptr ? reason : library.soname) + " (Debian package " + library.package +
        ")");
}

void* tryLoadLibrary(const char* soname, std::string& why) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message when read, so one call is kept in `reason` and tested before the
    // copy.
    const char* reason = ::dlerror();
    why = reason != nullptr ? reason : "not found";
  }
  return handle;
}

void* loadLibrary(const LibraryName& library, const std::string& context) {
  std::string why;
  void* handle = tryLoadLibrary(library.soname, why);
  if (handle == nullptr) cannotLoadLibrary(library, context, why.c_str());
  return handle;
}

}  // namespace korvel
