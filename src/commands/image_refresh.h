#pragma once

#include <string>
#include <vector>

namespace korvel {

/// `images refresh [OS...]` (every catalogue key when none is named): for each cached image
/// whose distribution publishes a moving address, compares the published digest with the kept
/// one; when it differs, downloads the new image with every check of a first download, keeps
/// the old base under a name of its own, points every overlay on it there and puts the new one
/// in the catalogue's path. One line per step. Returns 2 when a base could not be refreshed
/// because guests on it run, else 0; throws FatalError.
int refreshImages(const std::vector<std::string>& osNames);

/// `images prune [--dry-run] [--json]`: removes the kept bases (and their digest files) that
/// no guest's overlay names, listing each with its size; never a catalogue file. A guest whose
/// disk cannot be read keeps everything (throws, naming it). Returns 0.
int pruneImages(bool dryRun, bool asJSON);

}  // namespace korvel
