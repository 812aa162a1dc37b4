#pragma once

#include <string>

namespace korvel {

/// Whether `word` is a command with a help text.
bool hasCommandHelp(const std::string& word);

/// The help text of command `word`: its synopsis, what it does, its options and its exit
/// statuses; "" for a word that is no command.
std::string commandHelp(const std::string& word);

/// The lines that follow the usage text in `korvel-se help`: the commands beyond the six of
/// the usage text, one line each, and how to ask for one command's help.
std::string additionalCommands();

}  // namespace korvel
