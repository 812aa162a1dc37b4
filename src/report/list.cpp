#include "report/list.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "provision/lan.h"
#include "report/box_table.h"
#include "store/guest_names.h"
#include "store/liveness.h"
#include "store/state_files.h"
#include "store/vm_paths.h"
#include "sys/fd.h"
#include "sys/unicode.h"

namespace korvel {

namespace {

// A state file may hold anything up to its size bound. Its cell stays on one line, whatever
// the output: line breaks show as "?"; and past kCellLimit code points it ends in "...".
constexpr size_t kCellLimit = 64;

std::string stateCell(std::string_view value) {
  std::string out;
  size_t count = 0;
  while (!value.empty()) {
    Decoded d = decodeUTF8(value);
    if (++count > kCellLimit) return out + "...";
    char32_t c = d.codePoint;
    bool lineBreak =
        d.kind == Decoded::Kind::kValid && (c == '\n' || c == '\r' || c == '\v' || c == '\f' ||
                                            c == 0x85 || c == 0x2028 || c == 0x2029);
    if (lineBreak) {
      out += '?';
    } else {
      out.append(value.substr(0, d.length));
    }
    value.remove_prefix(d.length);
  }
  return out;
}

}  // namespace

void listVMs() {
  // On a terminal, bytes from the state directory must not drive it (retitle, recolour, move
  // the cursor); through a pipe they pass unchanged, as a script expects.
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  std::vector<std::vector<std::string>> rows;
  // Each guest's files are opened relative to its directory, opened once: no path is walked
  // from the root again for every file, and only the four files the table shows are read.
  const Fd root(::open(std::string(vmsDir).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (const std::string& name : listVMNames()) {
    const Fd dir(::openat(root.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string vnc = stateCell(readFileTrimAt(dir.get(), kVNCPortFileName));
    std::string os = stateCell(readFileTrimAt(dir.get(), kOSNameFileName));
    std::string ip = stateCell(readFileTrimAt(dir.get(), kIPFileName));
    rows.push_back({name, dir.valid() && vmRunningIn(dir.get()) ? "running" : "stopped", os, ip,
                    isMissing(vnc) ? vnc : "0.0.0.0:" + vnc, std::string(bridgeName)});
    if (terminal) {
      for (std::string& cell : rows.back()) cell = showableOnTerminal(cell);
    }
  }
  if (rows.empty()) {
    std::fputs("No VMs found.\n", stdout);
    return;
  }
  renderBoxTable({"NAME", "STATE", "OS", "IP", "VNC", "BRIDGE"}, rows);
}

}  // namespace korvel
