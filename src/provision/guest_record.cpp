/*
 * Turns a guest's state files into a record and judges each text without throwing: a bad file
 * becomes a `problem` beside its text, and the caller decides whether that is fatal. The record is
 * a snapshot, so it must be read again after a state file is written.
 */
#include "provision/guest_record.h"

#include "provision/ipv4.h"
#include "provision/mac.h"
#include "store/os_images.h"
#include "store/state_files.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"

namespace korvel {

namespace {

GuestFact factOf(const std::string& path, bool (*good)(const std::string&), const char* wrong) {
  GuestFact fact{readFileTrim(path), ""};
  // Tested before `good`, which would otherwise report the "-" of an absent file as a malformed
  // value.
  if (isMissing(fact.text)) {
    fact.problem = GuestFact::kMissingFact;
  } else if (!good(fact.text)) {
    fact.problem = wrong;
  }
  return fact;
}

}  // namespace

std::string GuestRecord::address() const { return dottedIPv4(ip.text); }

std::string GuestRecord::user() const { return lookupOS(os.text).User; }

GuestRecord readGuestRecord(const std::string& name) {
  GuestRecord r;
  r.name = name;
  r.exists = guestExists(name);
  r.os = factOf(
      osNamePath(name), [](const std::string& t) { return isCatalogueKey(t); },
      "not an OS of the catalogue");
  r.ip = factOf(
      vmIPPath(name), [](const std::string& t) { return ipv4Value(t).has_value(); },
      "not an IPv4 address");
  r.mac = factOf(
      vmMACPath(name), [](const std::string& t) { return isGuestMAC(t); },
      "not a MAC such as 0a:1b:2c:3d:4e:5f");
  return r;
}

bool guestExists(const std::string& name) { return pathExists(vmDir(name)); }

void requireGuest(const std::string& name) {
  if (!guestExists(name)) fatal("VM does not exist: " + name);
}

}  // namespace korvel
