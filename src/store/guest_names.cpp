/*
 * Takes as guests whatever entries the VM root directory has at the moment of the call, hidden
 * names and plain files included.
 */
#include "store/guest_names.h"

#include <dirent.h>

#include <algorithm>
#include <string_view>

#include "store/vm_paths.h"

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
  // readdir promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace korvel
