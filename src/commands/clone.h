#pragma once

#include <string>

namespace korvel {

/// The clone command: guest `target` from the stopped guest `source`: a copy of its disk
/// (reflinked where the file system can, resting on the same base image), its OS, CPUs and
/// memory, its key unless `pubKeyPath` names another, a new MAC, the address `ip` (checked as
/// create checks it) and a new seed, so that cloud-init makes it a host of its own. Prints "VM
/// cloned: ..."; a clone that fails leaves no directory behind. Throws FatalError.
void cloneVM(const std::string& source, const std::string& target, const std::string& ip,
             const std::string& pubKeyPath);

}  // namespace korvel
