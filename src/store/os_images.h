#pragma once

#include <map>
#include <string>

namespace korvel {

/// One installable guest system: shown name, download address, cache file name, login user.
struct OSImage {
  std::string Name;
  std::string URL;
  std::string Filename;
  std::string User;
};

/// The catalogue, by exact OS key: "ubuntu", "debian", "fedora", "alpine".
extern const std::map<std::string, OSImage> osImages;

/// The entry for `osName`, or an entry of four empty texts when the catalogue lacks the key.
OSImage lookupOS(const std::string& osName);

/// Whether `osName` is exactly one of the catalogue's keys.
bool isCatalogueKey(const std::string& osName);

/// The cache path of the key's base image: the images directory joined with its Filename.
std::string imagePath(const std::string& osName);

}  // namespace korvel
