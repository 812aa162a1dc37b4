/*
 * Loads libcurl on first use and hands out one table of its functions, which later calls share.
 * The table is filled in a local copy and published only once every symbol is found and the global
 * set-up has succeeded.
 */
#include "sys/curl_library.h"

#include "sys/fatal_error.h"
#include "sys/shared_library.h"

namespace korvel {

namespace {

constexpr LibraryName kCurl = {kCurlLibraryName, "the HTTPS client", "libcurl4"};

}  // namespace

const CurlLibrary& curlLibrary(const std::string& context) {
  static CurlLibrary api;
  // easyInit doubles as the mark that the table is ready.
  if (api.easyInit != nullptr) return api;
  // Kept loaded for the rest of the run: libcurl is not made to be unloaded.
  void* library = loadLibrary(kCurl, context);
  CurlLibrary loaded;
  resolveSymbol(library, "curl_global_init", loaded.globalInit, kCurl, context);
  resolveSymbol(library, "curl_easy_cleanup", loaded.easyCleanup, kCurl, context);
  resolveSymbol(library, "curl_easy_setopt", loaded.easySetopt, kCurl, context);
  resolveSymbol(library, "curl_easy_perform", loaded.easyPerform, kCurl, context);
  resolveSymbol(library, "curl_easy_getinfo", loaded.easyGetinfo, kCurl, context);
  resolveSymbol(library, "curl_easy_strerror", loaded.easyStrerror, kCurl, context);
  resolveSymbol(library, "curl_easy_init", loaded.easyInit, kCurl, context);
  if (loaded.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    fatal(context + ": cannot set up the HTTPS client (curl_global_init failed)");
  }
  // Assigned last: a throw above leaves `api` empty, so the next call tries again instead of
  // returning a half-filled table.
  api = loaded;
  return api;
}

}  // namespace korvel
