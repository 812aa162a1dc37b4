#include "store/vm_paths.h"

#include <vector>

namespace korvel {

std::string cleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> kept;
  size_t leadingUps = 0;  // ".." elements of a relative path that nothing before them cancels
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view elem = path.substr(pos, end - pos);
    pos = end + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!kept.empty()) {
        kept.pop_back();
      } else if (!rooted) {
        ++leadingUps;
      }
      continue;
    }
    kept.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < leadingUps; ++i) out += i == 0 ? ".." : "/..";
  for (std::string_view elem : kept) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += elem;
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined.empty() ? "" : cleanPath(joined);
}

std::string vmDir(std::string_view name) { return joinPath({vmsDir, name}); }
std::string pidFile(std::string_view name) { return joinPath({vmDir(name), "vm.pid"}); }
std::string diskPath(std::string_view name) { return joinPath({vmDir(name), "disk.qcow2"}); }
std::string seedISOPath(std::string_view name) { return joinPath({vmDir(name), "seed.iso"}); }
std::string vmPubKeyPath(std::string_view name) { return joinPath({vmDir(name), "pubkey.pub"}); }
std::string vmIPPath(std::string_view name) { return joinPath({vmDir(name), "vm.ip"}); }
std::string vmMACPath(std::string_view name) { return joinPath({vmDir(name), "vm.mac"}); }
std::string osNamePath(std::string_view name) { return joinPath({vmDir(name), "os.name"}); }
std::string vncPortPath(std::string_view name) { return joinPath({vmDir(name), "vnc.port"}); }

}  // namespace korvel
