// Address validation against an independent reading of the same rules: the C library's
// inet_pton for the text forms, the reference trim, and the LAN test on the resulting bytes.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "provision/ipv4.h"
#include "reference_trim.h"
#include "sys/fatal_error.h"

namespace {

// The expected message prefix for `ipStr`, or "" when it is a valid guest address.
std::string expected(const std::string& ipStr) {
  const std::string text = reference::trim(ipStr);
  if (text.find('\0') != std::string::npos) return "invalid IP address: ";
  unsigned char b[16];
  unsigned char v4[4];
  if (inet_pton(AF_INET, text.c_str(), v4) == 1) {
  } else if (inet_pton(AF_INET6, text.c_str(), b) == 1) {
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(b, mapped, 12) != 0) return "invalid IPv4 address: ";
    std::memcpy(v4, b + 12, 4);
  } else {
    return "invalid IP address: ";
  }
  if (v4[0] != 192 || v4[1] != 168 || v4[2] != 86) return "IP must be within 192.168.86.0/24: ";
  if (v4[3] == 0 || v4[3] == 255) return "IP cannot be network or broadcast address: ";
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string ip(reinterpret_cast<const char*>(data), size);
  std::string want = expected(ip);
  try {
    korvel::validateStaticIPv4(ip);
    if (!want.empty()) abort();
  } catch (const korvel::FatalError& e) {
    if (want.empty() || e.message() != want + ip) abort();
  }
  return 0;
}
