#pragma once

#include <string>

namespace korvel {

/// `inventory --list`: every guest as Ansible's script inventory expects it, one JSON document
/// with a group per OS and the groups running and stopped, and each host's variables under
/// _meta.hostvars (ansible_host, ansible_user, and ssh options that pin its host keys). A guest
/// whose name is no host name, or that has no usable address or OS, is left out and named on
/// standard error.
void printInventoryList();

/// `inventory --host NAME`: that guest's variables; throws for no guest, or one left out of the
/// list.
void printInventoryHost(const std::string& name);

}  // namespace korvel
