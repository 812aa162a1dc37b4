#pragma once

#include <string>
#include <vector>

#include "store/qcow2.h"

namespace korvel {

/// The snapshot list of guest `name`: a box table of TAG, DATE (UTC) and SIZE, "No snapshots of
/// VM NAME." for none; with `asJSON`, the document of doc/snapshots.schema.json.
void showSnapshots(const std::string& name, const std::vector<Qcow2Snapshot>& snapshots,
                   bool asJSON);

}  // namespace korvel
