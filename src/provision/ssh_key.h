#pragma once

#include <string>
#include <string_view>

namespace korvel {

/// The most a key file may hold: far above any OpenSSH public key.
inline constexpr size_t kKeyFileLimit = size_t{64} * 1024;

/// The bytes of the key file at `path`: a regular file, a pipe or a FIFO, at most
/// kKeyFileLimit bytes, read within a bounded time. Throws the system error, or a message
/// naming the path for another kind of file, a file too large or a writer that never ends.
std::string readKeyFile(const std::string& path);

/// readKeyFile of `path`, read on the first call only: every later call in this process gets
/// the same bytes, so a pipe given as the key path serves every step of a command.
const std::string& keyFileBytesOnce(const std::string& path);

/// The accepted key in `content`, trimmed. Throws "invalid SSH public key" followed, on the
/// next line, by what is wrong and what to change: a text that does not begin with "ssh-" (a
/// private key among them), or that holds a quote, a backslash, a line break, a tab, ": ",
/// " #", a control character or bytes that are not UTF-8. The key is written into YAML and,
/// inside single quotes, into a command that the guest's shell echoes.
std::string checkPublicKey(std::string_view content);

/// checkPublicKey of readKeyFile(path).
std::string readPublicKey(const std::string& path);

}  // namespace korvel
