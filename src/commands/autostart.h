#pragma once

#include <string>

#include "store/autostart_mark.h"

namespace korvel {

/// Marks guest `name` to start at boot with `mark`, or (`on` false) removes its mark, and says
/// so in one line. Throws FatalError for a guest that does not exist.
void setAutostart(const std::string& name, bool on, const AutostartMark& mark);

/// Prints the marked guests in the order they start, or a line saying there are none; with
/// `asJSON`, one document {"schema": 1, "marks": [...]} (doc/autostart.schema.json).
void listAutostart(bool asJSON = false);

/// Prints whether guest `name` is marked for autostart, with its order and delay; throws when
/// there is no such guest.
void showAutostart(const std::string& name);

/// What korvel-se-guests.service does at boot: waits (at most two minutes) for the bridge,
/// then starts each marked guest that is not running, in order, each by a `korvel-se start`
/// of its own, waiting its delay after each one started, and logs every outcome on standard
/// output. A guest that fails does not stop the others; returns 1 when any failed, else 0.
int startMarkedGuests();

}  // namespace korvel
