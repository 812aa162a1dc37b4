#pragma once

// A downloaded image is cached only when it stands alone and is whole: its header is judged
// from its bytes first (qcow2.h), and only then do qemu-img info and qemu-img check read
// it, each within a time bound, info's description judged field by field.

#include <chrono>
#include <string>

namespace korvel {

/// How long each qemu-img run on downloaded bytes may take.
inline constexpr std::chrono::seconds kImageToolLimit{60};

/// Why `json`, the output of `qemu-img info --output=json`, is no description of a plain qcow2
/// image that stands alone, or "" when it is one.
std::string imageInfoRefusal(const std::string& json);

/// The start of the refusal of an image downloaded from `url`: "download <url>: nothing was
/// cached, the answer is not a plain, whole qcow2 image: ".
std::string downloadRefusal(const std::string& url);

/// Judges the header of the image file `partPath` (open as `partFd`). Throws `refusal`
/// followed by why it is refused.
void checkImageHeader(const std::string& refusal, const std::string& partPath, int partFd);

/// Runs qemu-img info and check on the image file, whose header passed checkImageHeader, and
/// judges what they say; throws as checkImageHeader.
void checkImageWithQemuImg(const std::string& refusal, const std::string& partPath);

}  // namespace korvel
