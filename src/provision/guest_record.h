#pragma once

#include <string>

namespace korvel {

/// One fact of a guest as its state file gives it: the text (trimmed, as stored; "-" when the
/// file is missing or unreadable, as readFileTrim gives it) and, when it cannot be used, why
/// ("missing", or what is wrong with the text).
struct GuestFact {
  std::string text;
  std::string problem;
  bool usable() const { return problem.empty(); }
  bool missing() const { return problem == kMissingFact; }
  static constexpr char kMissingFact[] = "missing";
};

/// A guest's facts, each state file read once (bounded, as every state file is) and judged by
/// the rules create writes them by. Commands keep their own words for a fact they cannot use.
struct GuestRecord {
  std::string name;
  bool exists = false;  ///< its directory can be examined (stat)
  GuestFact os;         ///< os.name: a catalogue key
  GuestFact ip;         ///< vm.ip: an IPv4 address (dotted or IPv4-mapped)
  GuestFact mac;        ///< vm.mac: a guest MAC such as 0a:1b:2c:3d:4e:5f

  /// The address in dotted form; only when `ip` is usable.
  std::string address() const;
  /// The OS's login user; only when `os` is usable.
  std::string user() const;
};

/// The record of guest `name`; never throws for what the files hold (an absent guest gives
/// `exists` false and every fact "missing").
GuestRecord readGuestRecord(const std::string& name);

/// Whether guest `name` exists: its directory can be examined.
bool guestExists(const std::string& name);

/// Throws "VM does not exist: NAME" unless guest `name` exists.
void requireGuest(const std::string& name);

}  // namespace korvel
