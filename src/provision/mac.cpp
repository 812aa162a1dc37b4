#include "provision/mac.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "sys/fatal_error.h"
#include "sys/fd.h"

namespace korvel {

std::string generateLocallyAdministeredMAC() {
  const std::string device = "/dev/urandom";
  Fd fd(::open(device.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) fatalSys("open", device);
  unsigned char b[6];
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = ::read(fd.get(), b + got, sizeof b - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      fatalSys("read", device);
    }
    if (n == 0) fatal("read " + device + ": unexpected end of file");
    got += static_cast<size_t>(n);
  }
  b[0] = static_cast<unsigned char>((b[0] & 0xFC) | 0x02);
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4],
                b[5]);
  return text;
}

}  // namespace korvel
