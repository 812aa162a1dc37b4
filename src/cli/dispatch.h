#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvel {

/// Writes the refusal to standard error and returns false unless the effective user is root.
bool requireRoot();

/// Writes the usage text to standard output.
void printUsage();

/// printUsage(); returns the exit status that follows it, 1.
int usage();

/// Creates the image cache and the VM root with missing parents (mode 0755); throws the
/// system error of the first that cannot be made.
void ensureDirs();

/// One command's words: the options that take a value and the flags that take none.
struct CommandWords {
  std::string word;
  std::vector<std::string> keys;
  std::vector<std::string> flags;
};

/// Every command with its options and flags, as the command line is parsed against them.
std::vector<CommandWords> commandTable();

/// Runs one command line (word 0 the program); returns the exit status, or throws FatalError.
/// "--help", "-h" and "help" print the usage text and "--version" the version, with status 0.
int runCommandLine(const std::vector<std::string>& args);

/// A line to add to the failure `message` of `args`' command, or "": when the name word starts
/// with "-", that a guest name comes before the options; when no guest has that name (and the
/// message does not say so already), that name and where the guests are listed.
std::string failureHint(const std::vector<std::string>& args, const std::string& message);

}  // namespace korvel
