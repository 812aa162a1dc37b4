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

/// `soname` loaded for the rest of the run, or nullptr with `why` saying why not: for a library
/// whose absence a command goes on without.
void* tryLoadLibrary(const char* soname, std::string& why);

/// Sets `out` to the function `symbol` of the loaded `handle`; false when it has none.
template <typename Function>
bool tryResolveSymbol(void* handle, const char* symbol, Function& out) {
  void* address = ::dlsym(handle, symbol);
  if (address == nullptr) return false;
  out = reinterpret_cast<Function>(address);
  return true;
}

/// Sets `out` to the function `symbol` of the loaded `handle`; throws as cannotLoadLibrary.
template <typename Function>
void resolveSymbol(void* handle, const char* symbol, Function& out, const LibraryName& library,
                   const std::string& context) {
  if (!tryResolveSymbol(handle, symbol, out)) cannotLoadLibrary(library, context, ::dlerror());
}

}  // namespace korvel
