// The delete answer reader over arbitrary standard input bytes, against a reading of the rule
// over the whole input at once: the first word of the first line, white space around it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "commands/delete.h"
#include "sys/fd.h"
#include "sys/unicode.h"

namespace {

std::string expected(const std::string& in) {
  size_t i = 0;
  std::string word;
  while (i < in.size()) {
    korvel::Decoded d = korvel::decodeUTF8(std::string_view(in).substr(i));
    size_t len = d.kind == korvel::Decoded::Kind::kValid ? d.length : 1;
    bool ws = d.kind == korvel::Decoded::Kind::kValid && korvel::isWhiteSpace(d.codePoint);
    if (word.empty() && ws && d.codePoint == '\n') return "";
    if (ws && !word.empty()) return word;
    if (!ws) word += in.substr(i, len);
    i += len;
  }
  return word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvel::Fd fd(memfd_create("answer", MFD_CLOEXEC));
  if (!fd.valid()) abort();
  std::string in(reinterpret_cast<const char*>(data), size);
  if (write(fd.get(), in.data(), in.size()) != static_cast<ssize_t>(in.size())) abort();
  lseek(fd.get(), 0, SEEK_SET);
  if (korvel::readAnswer(fd.get()) != expected(in)) abort();
  return 0;
}
