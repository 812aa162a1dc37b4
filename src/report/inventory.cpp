// Ansible runs a script inventory with --list (and, for hosts without _meta, --host NAME) and
// reads one JSON document from it. Group names hold no "-" or ".", which Ansible would refuse
// or rewrite: the OS keys and running/stopped need none.
#include "report/inventory.h"

#include <cstdio>
#include <optional>
#include <string>

#include "provision/guest_record.h"
#include "provision/host_keys.h"
#include "provision/yaml_name.h"
#include "store/guest_names.h"
#include "store/liveness.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/json.h"

namespace korvel {

namespace {

// The host's variables, or why the guest is left out.
std::optional<Json> hostVars(const std::string& name, std::string& why) {
  if (!isHostNameLabel(name)) {
    why = "not a host name";
    return std::nullopt;
  }
  const GuestRecord guest = readGuestRecord(name);
  if (!guest.ip.usable() || !guest.os.usable()) {
    why = "no address or OS";
    return std::nullopt;
  }
  const std::string ssh =
      "-o UserKnownHostsFile=" + knownHostsPath(name) + " -o HostKeyAlias=" + kHostKeyAlias +
      " -o StrictHostKeyChecking=" + hostKeyChecking(name) + " -o CheckHostIP=no";
  return Json::object({{"ansible_host", guest.address()},
                       {"ansible_user", guest.user()},
                       {"ansible_ssh_common_args", ssh},
                       {"korvel_se_os", guest.os.text}});
}

void print(const Json& doc) { std::printf("%s\n", doc.dump().c_str()); }

}  // namespace

void printInventoryList() {
  Json groups = Json::object();
  Json hostvars = Json::object();
  for (const char* group : {"running", "stopped"}) groups[group]["hosts"] = Json::array();
  for (const std::string& name : listVMNames()) {
    std::string why;
    std::optional<Json> vars = hostVars(name, why);
    if (!vars) {
      std::fprintf(stderr, "korvel-se: inventory: %s: %s, left out\n", name.c_str(), why.c_str());
      continue;
    }
    const std::string os = (*vars)["korvel_se_os"].string();
    groups[os]["hosts"].push_back(name);
    groups[vmRunning(name) ? "running" : "stopped"]["hosts"].push_back(name);
    hostvars[name] = std::move(*vars);
  }
  groups["_meta"]["hostvars"] = std::move(hostvars);
  std::fflush(stderr);
  print(groups);
}

void printInventoryHost(const std::string& name) {
  requireGuest(name);
  std::string why;
  std::optional<Json> vars = hostVars(name, why);
  if (!vars) fatal("VM " + name + " is left out of the inventory: " + why);
  print(*vars);
}

}  // namespace korvel
