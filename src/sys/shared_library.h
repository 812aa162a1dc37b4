#pragma once

// Libraries that only some commands need are not linked: they are loaded when first needed, so
// that every other command starts without mapping them (see curl_library.h).

#include <dlfcn.h>

#include <string>

namespace korvel {

/// A library loaded at run time: the soname, what it is for in a message, its Debian package.
struct LibraryName {
  const char* soname;
  const char* role;
  const char* package;
};

/// Throws "<context>: cannot load <role>: <reason> (Debian package <package>)".
[[noreturn]] void cannotLoadLibrary(const LibraryName& library, const std::string& context,
                                    const char* reason);

/// `library` loaded for the rest of the run (never unloaded); throws as cannotLoadLibrary.
void* loadLibrary(const LibraryName& library, const std::string& context);

/// Sets `out` to the function `symbol` of the loaded `handle`; throws as cannotLoadLibrary.
template <typename Function>
void resolveSymbol(void* handle, const char* symbol, Function& out, const LibraryName& library,
                   const std::string& context) {
  void* address = ::dlsym(handle, symbol);
  if (address == nullptr) cannotLoadLibrary(library, context, ::dlerror());
  out = reinterpret_cast<Function>(address);
}

}  // namespace korvel
