#pragma once

// libcurl brings some thirty libraries with it (TLS, Kerberos, LDAP, SSH, ...). Mapping and
// relocating them costs every run several milliseconds, although only a create whose image is
// missing ever downloads. So the program is not linked against libcurl: the library is loaded
// when a download starts, and its functions are reached through pointers typed from curl's
// own declarations, so that every call is still checked by the compiler.

#include <curl/curl.h>

#include <string>

namespace korvel {

/// The file name loaded, the soname of Debian's libcurl4.
inline constexpr char kCurlLibraryName[] = "libcurl.so.4";

/// The libcurl functions the image download calls.
struct CurlLibrary {
  decltype(&curl_global_init) globalInit = nullptr;
  decltype(&curl_easy_init) easyInit = nullptr;
  decltype(&curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&curl_easy_setopt) easySetopt = nullptr;
  decltype(&curl_easy_perform) easyPerform = nullptr;
  decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&curl_easy_strerror) easyStrerror = nullptr;
};

/// libcurl, loaded and globally initialised on the first call. Throws a FatalError beginning
/// with `context` (for example "download <url>") that names the library, the loader's reason
/// and the Debian package, when it cannot be loaded or lacks a function.
const CurlLibrary& curlLibrary(const std::string& context);

}  // namespace korvel
