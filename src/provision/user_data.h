#pragma once

// The admin's own cloud-init user-data, checked before it is kept and merged with ours in every
// seed. Ours goes after the admin's in one MIME multi-part, with merge types that keep what
// korvel-se promises (see renderMergedUserData); the checks refuse what would break it or what
// cloud-init would fail on, before anything is written.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

/// korvel-se's own bound on the admin's user-data (cloud-init sets none for NoCloud): 1 MiB,
/// far above a cloud-config's or a first-boot script's size, and small beside the seed.
inline constexpr size_t kUserDataLimit = size_t{1} << 20;

/// How deep multi-parts may nest in a seed, counting its own multi-part that holds the admin's.
inline constexpr int kMultipartDepth = 4;

/// The top-level forms of user-data that korvel-se takes.
enum class UserDataForm { kCloudConfig, kScript, kMultipart };

/// The form that the first line of `text` names: "#cloud-config" (followed by white space
/// only), "#!" (a script), or a MIME header ("Content-Type:" or "MIME-Version:", in any case);
/// nothing for any other first line.
std::optional<UserDataForm> userDataForm(std::string_view text);

/// What in the cloud-config `yaml` would fail in cloud-init or cost the guest korvel-se's user,
/// in words: not YAML, more than one document, no settings, a top level that is no mapping, a
/// top-level merge key (<<), or `users` that is no list (cloud-init's merge would drop our user
/// from a mapping). Empty when there is nothing. Parsed with libyaml, loaded when first needed.
std::string cloudConfigProblem(std::string_view yaml);

/// What in the MIME multi-part `text` is wrong, in words: no multipart Content-Type with a
/// boundary, no closing boundary line, a part encoded otherwise than 7bit, 8bit, binary or
/// base64, multi-parts nested deeper than kMultipartDepth, or a cloud-config part with a
/// cloudConfigProblem. Empty when there is nothing.
std::string multipartProblem(std::string_view text);

/// What makes `text` unfit as the admin's user-data, in words; empty when nothing does.
std::string userDataProblem(std::string_view text);

/// The admin's user-data read from `source`, a path of a regular file or "-" for standard input
/// (a pipe or a redirected file, read within a bounded time), at most kUserDataLimit bytes, and
/// checked. Throws "user-data <source>: <reason>".
std::string readOwnUserData(const std::string& source);

/// The user-data that guest `name` keeps of its own (user-data.own), checked again as it may
/// have been changed since; nothing when it keeps none. Throws the system error, or the path
/// and the problem.
std::optional<std::string> storedUserData(const std::string& name);

/// What korvel-se puts beside the admin's user-data.
struct OurUserData {
  std::string user;      // the catalogue's login user
  std::string sshKey;    // the guest's key, as checkPublicKey accepted it
  std::string hostName;  // the guest's name
  std::string hostKeys;  // the guest's host keys as renderHostKeys writes them, or empty
};

/// A boundary for a multi-part holding `own`: "korvel-se-" and 32 random hexadecimal digits,
/// drawn again while `own` holds it.
std::string chooseBoundary(std::string_view own);

/// The seed's user-data of a guest with user-data of its own, `own` (which userDataProblem
/// passed): a MIME multi-part of the admin's part first, then our user with the guest's key
/// (merged by list(append)+dict(recurse_array)+str(): lists are appended, the admin's other
/// settings win), then the host name and host keys (merged by dict(replace)+list()+str(): ours
/// win), then a script that makes the guest's key the only line of the user's authorized_keys,
/// as the seed of a guest without user-data of its own does.
std::string renderMergedUserData(std::string_view own, const OurUserData& ours,
                                 const std::string& boundary);

}  // namespace korvel
