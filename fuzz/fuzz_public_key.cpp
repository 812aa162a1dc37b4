// readPublicKey over arbitrary key files: it returns the trimmed text exactly when that text
// passes the key rules, and otherwise refuses with "invalid SSH public key" and a reason line.
// An input whose first byte is 0xff stands for the rest after its second byte, padded with
// trailing spaces to within 64 bytes of the size limit either side (by that second byte), so that
// the limit's edge is fuzzed too: past it, the file is refused as too large whatever it holds.
// (Only those inputs: trimming 64 KiB of spaces is slow under the fuzzer's instrumentation.)
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "provision/ssh_key.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"
#include "sys/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An in-memory file, reached by path, so that fuzzing leaves nothing on disk.
  static const std::string path = "/proc/self/fd/" + std::to_string(memfd_create("input", 0));
  const bool pad = size > 1 && data[0] == 0xff;
  std::string content(reinterpret_cast<const char*>(data) + (pad ? 2 : 0), size - (pad ? 2 : 0));
  std::string key(korvel::trimWhiteSpace(content));
  if (pad) {
    size_t padded = korvel::kKeyFileLimit - 64 + data[1] % 128;
    if (content.size() < padded) content.append(padded - content.size(), ' ');
  }
  korvel::writeFile(path, content);
  if (content.size() > korvel::kKeyFileLimit) {
    try {
      korvel::readPublicKey(path);
    } catch (const korvel::FatalError& e) {
      if (e.message() ==
          "read " + path + ": larger than 64 KiB; an SSH public key file holds one line") {
        return 0;
      }
    }
    abort();
  }
  bool ok = key.rfind("ssh-", 0) == 0 && key.find("PRIVATE KEY") == std::string::npos;
  for (const char* bad : {"'", "\\", "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9", ": ", " #"}) {
    if (key.find(bad) != std::string::npos) ok = false;
  }
  for (std::string_view rest = key; !rest.empty();) {
    korvel::Decoded d = korvel::decodeUTF8(rest);
    char32_t c = d.codePoint;
    if (d.kind != korvel::Decoded::Kind::kValid || c < 0x20 || c == 0x7F ||
        (c >= 0x80 && c <= 0x9F)) {
      ok = false;
    }
    rest.remove_prefix(d.length);
  }
  try {
    if (korvel::readPublicKey(path) != key || !ok) abort();
  } catch (const korvel::FatalError& e) {
    if (ok || e.message().rfind("invalid SSH public key\n", 0) != 0) abort();
  }
  return 0;
}
