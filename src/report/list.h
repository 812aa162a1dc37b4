#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvel {

/// `text` with every control character (C0, DEL, C1) and every byte that is not UTF-8 shown
/// as "?", as ls does on a terminal.
std::string showableOnTerminal(std::string_view text);

/// Prints every entry of the VM root as a row of the guest table, or "No VMs found.".
void listVMs();

}  // namespace korvel
