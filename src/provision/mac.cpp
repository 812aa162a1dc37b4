/*
 * Makes random guest MAC addresses and checks that a text has exactly that form.
 */
#include "provision/mac.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "sys/fatal_error.h"
#include "sys/fd.h"
#include "sys/file_io.h"

namespace korvel {

std::string generateLocallyAdministeredMAC() {
  const std::string device = "/dev/urandom";
  Fd fd(::open(device.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) fatalSys("open", device);
  std::string drawn;
  ReadEnd end = readInto(fd.get(), drawn, 6);
  if (end == ReadEnd::kError) fatalSys("read", device);
  if (end == ReadEnd::kEndOfFile) fatal("read " + device + ": unexpected end of file");
  auto b = [&drawn](size_t i) { return static_cast<unsigned char>(drawn[i]); };
  // Seventeen characters and the closing NUL.
  char text[18];
  // Clearing the two low bits and setting bit 1 makes the first octet unicast and locally
  // administered: 0xff becomes fe, 0x01 becomes 02.
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", (b(0) & 0xFC) | 0x02, b(1),
                b(2), b(3), b(4), b(5));
  return text;
}

bool isGuestMAC(std::string_view text) {
  if (text.size() != 17) return false;
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  for (size_t i = 0; i < text.size(); ++i) {
    if (i % 3 == 2 ? text[i] != ':' : !hex(text[i])) return false;
  }
  // The loop has proved both characters hexadecimal, so stoi cannot throw.
  int first = std::stoi(std::string(text.substr(0, 2)), nullptr, 16);
  // 0a passes; 0b is multicast and 08 is not locally administered.
  return (first & 0x03) == 0x02;
}

}  // namespace korvel
