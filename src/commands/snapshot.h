#pragma once

#include <string>

namespace korvel {

/// Whether `tag` may name a snapshot: 1 to 64 of letters, digits and "._:+-", starting with a
/// letter or digit, and not all digits (qemu-img would take those for a snapshot's id).
bool isValidSnapshotTag(const std::string& tag);

/// The snapshot commands, for a stopped guest (listing also for a running one): take one of
/// the disk (`tag` empty: the UTC time, "20261220T140500Z"; refused when it exists), list them
/// (tag, date, the disk's size then), go back to one, delete one. The seed is no part of a
/// snapshot. Each prints one result line (the list: a table, or with `asJSON` one document
/// {"schema": 1, "name": ..., "snapshots": [...]}, doc/snapshots.schema.json); throws
/// FatalError.
void takeSnapshot(const std::string& name, const std::string& tag);
void listSnapshots(const std::string& name, bool asJSON = false);
void restoreSnapshot(const std::string& name, const std::string& tag);
void deleteSnapshot(const std::string& name, const std::string& tag);

}  // namespace korvel
