#include "sys/curl_library.h"

#include <dlfcn.h>

#include "sys/fatal_error.h"

namespace korvel {

namespace {

[[noreturn]] void cannotLoad(const std::string& context, const char* reason) {
  fatal(context + ": cannot load the HTTPS client: " +
        (reason != nullptr ? reason : kCurlLibraryName) + " (Debian package libcurl4)");
}

template <typename Function>
void resolve(void* library, const char* symbol, Function& out, const std::string& context) {
  void* address = ::dlsym(library, symbol);
  if (address == nullptr) cannotLoad(context, ::dlerror());
  out = reinterpret_cast<Function>(address);
}

}  // namespace

const CurlLibrary& curlLibrary(const std::string& context) {
  static CurlLibrary api;
  if (api.easyInit != nullptr) return api;
  // Kept loaded for the rest of the run: libcurl is not made to be unloaded.
  void* library = ::dlopen(kCurlLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) cannotLoad(context, ::dlerror());
  CurlLibrary loaded;
  resolve(library, "curl_global_init", loaded.globalInit, context);
  resolve(library, "curl_easy_cleanup", loaded.easyCleanup, context);
  resolve(library, "curl_easy_setopt", loaded.easySetopt, context);
  resolve(library, "curl_easy_perform", loaded.easyPerform, context);
  resolve(library, "curl_easy_getinfo", loaded.easyGetinfo, context);
  resolve(library, "curl_easy_strerror", loaded.easyStrerror, context);
  resolve(library, "curl_easy_init", loaded.easyInit, context);
  if (loaded.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    fatal(context + ": cannot set up the HTTPS client (curl_global_init failed)");
  }
  api = loaded;
  return api;
}

}  // namespace korvel
