#pragma once

#include <string>

namespace korvel {

/// Makes sure the base image of catalogue key `osName` is in the cache: returns at once when
/// anything is at its cache path, else prints the download line and downloads it. A failed
/// download leaves nothing at the cache path. Throws FatalError.
void ensureBaseImage(const std::string& osName);

/// The address to try when `url` answers 404 because the release moved to an archive server,
/// or "" when there is none.
std::string archiveURL(const std::string& url);

}  // namespace korvel
