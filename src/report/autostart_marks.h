#pragma once

#include <vector>

#include "store/autostart_mark.h"

namespace korvel {

/// The autostart list: a box table of NAME, ORDER and DELAY ("?" for a mark that cannot be
/// read), "No VMs are marked for autostart." for none; with `asJSON`, the document of
/// doc/autostart.schema.json.
void showAutostartMarks(const std::vector<MarkedGuest>& marked, bool asJSON);

}  // namespace korvel
