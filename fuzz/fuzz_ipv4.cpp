// Address validation against an independent reading of the same rules: the C library's
// inet_pton for the text forms, a trim of its own, and the LAN test on the resulting bytes.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "provision/ipv4.h"
#include "sys/fatal_error.h"

namespace {

const char* const kSpaces[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82",
    "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88",
    "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f",
    "\xe3\x80\x80"};

bool startsWithSpace(const std::string& s, size_t& len) {
  for (const char* sp : kSpaces) {
    if (s.compare(0, std::strlen(sp), sp) == 0) return len = std::strlen(sp), true;
  }
  return false;
}
bool endsWithSpace(const std::string& s, size_t& len) {
  for (const char* sp : kSpaces) {
    size_t n = std::strlen(sp);
    if (s.size() >= n && s.compare(s.size() - n, n, sp) == 0) return len = n, true;
  }
  return false;
}

// The expected message prefix for `text`, or "" when it is a valid guest address.
std::string expected(std::string text) {
  size_t n;
  while (!text.empty() && startsWithSpace(text, n)) text.erase(0, n);
  while (!text.empty() && endsWithSpace(text, n)) text.erase(text.size() - n);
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
