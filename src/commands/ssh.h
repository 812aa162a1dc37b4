#pragma once

#include <string>
#include <vector>

namespace korvel {

/// The ssh command: replaces this process with ssh to the running guest as its catalogue
/// user, `words` up to "--" passed to ssh as options and the words after it as the command.
[[noreturn]] void sshVM(const std::string& name, const std::vector<std::string>& words);

/// The ssh-config command: a Host block per guest named (all when none is) for ~/.ssh/config.
void sshConfig(const std::vector<std::string>& names);

/// The cp command: replaces this process with scp, NAME:PATH on one side naming a running
/// guest; "-r" copies directories.
[[noreturn]] void copyVM(const std::vector<std::string>& words);

}  // namespace korvel
