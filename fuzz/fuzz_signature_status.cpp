// The judges of what a signature check reads over arbitrary bytes: gpgv's status lines (the
// first line is the pinned fingerprint), the clear-signed bounds and the key's armour. They
// never fail, and a signature is accepted only where the status shows it good and valid by
// exactly the pinned key.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "store/pinned_keys.h"
#include "store/signature_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  size_t first = in.find('\n');
  std::string fingerprint = first == std::string::npos ? in : in.substr(0, first);
  std::string status = first == std::string::npos ? "" : in.substr(first + 1);
  if (korvel::signatureStatusRefusal(status, fingerprint).empty()) {
    if (status.find("[GNUPG:] GOODSIG") == std::string::npos) abort();
    if (status.find("[GNUPG:] VALIDSIG") == std::string::npos) abort();
    std::string upper = status;  // gpgv may write the fingerprint in either case
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (fingerprint.empty() || upper.find(fingerprint) == std::string::npos) abort();
  }
  if (korvel::clearSignedRefusal(in).empty() &&
      in.find("-----BEGIN PGP SIGNED MESSAGE-----") == std::string::npos) {
    abort();
  }
  std::string packets = korvel::dearmorPublicKey(in);
  if (packets.size() > in.size()) abort();
  return 0;
}
