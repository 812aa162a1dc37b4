#pragma once

#include <string>
#include <vector>

namespace korvel {

/// Writes the refusal to standard error and returns false unless the effective user is root.
bool requireRoot();

/// Writes the usage text to standard output; returns the exit status that follows it, 1.
int usage();

/// Creates the image cache and the VM root with missing parents (mode 0755); throws the
/// system error of the first that cannot be made.
void ensureDirs();

/// Runs one command line (word 0 the program); returns the exit status, or throws FatalError.
int runCommandLine(const std::vector<std::string>& args);

}  // namespace korvel
