#include "report/list.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "provision/bridge.h"
#include "report/box_table.h"
#include "store/liveness.h"
#include "store/state_files.h"
#include "store/vm_paths.h"
#include "sys/unicode.h"

namespace korvel {

std::vector<std::string> listVMNames() {
  std::vector<std::string> names;
  DIR* dir = ::opendir(std::string(vmsDir).c_str());
  if (dir == nullptr) return names;
  while (dirent* e = ::readdir(dir)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string showableOnTerminal(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    Decoded d = decodeUTF8(text);
    char32_t c = d.codePoint;
    bool control = d.kind != Decoded::Kind::kValid || isControl(c);
    if (control) {
      out += '?';
    } else {
      out.append(text.substr(0, d.length));
    }
    text.remove_prefix(d.length);
  }
  return out;
}

void listVMs() {
  // On a terminal, bytes from the state directory must not drive it (retitle, recolour, move
  // the cursor); through a pipe they pass unchanged, as a script expects.
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  std::vector<std::vector<std::string>> rows;
  for (const std::string& name : listVMNames()) {
    std::string vnc = readFileTrim(vncPortPath(name));
    rows.push_back({name, vmRunning(name) ? "running" : "stopped", readFileTrim(osNamePath(name)),
                    readFileTrim(vmIPPath(name)), isMissing(vnc) ? vnc : "0.0.0.0:" + vnc,
                    std::string(bridgeName)});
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
