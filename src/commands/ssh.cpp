// ssh, scp and ssh-config: the admin's own OpenSSH client, pointed at a guest with its pinned
// host keys (commands/guest_client.h).
#include "commands/ssh.h"

#include <cstdio>
#include <string_view>

#include "commands/guest_client.h"
#include "commands/guest_process.h"
#include "provision/guest_record.h"
#include "provision/host_keys.h"
#include "provision/ipv4.h"
#include "provision/yaml_name.h"
#include "store/guest_names.h"
#include "store/liveness.h"
#include "store/os_images.h"
#include "store/state_files.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"

namespace korvel {

void sshVM(const std::string& name, const std::vector<std::string>& words) {
  GuestReach reach = guestReach(name);
  requireRunning(name);
  std::vector<std::string> argv = clientArgv("ssh", name);
  // A session to a guest that went away ends within a minute, not at TCP's own timeout.
  for (const char* o : {"-o", "ServerAliveInterval=15", "-o", "ServerAliveCountMax=4"}) {
    argv.push_back(o);
  }
  // ssh's options come first (with the value of those that take one), the command after "--"
  // or from the first word that is no option: `korvel-se ssh web1 uname -a` runs uname.
  size_t i = 0;
  for (; i < words.size() && words[i] != "--" && words[i].size() > 1 && words[i][0] == '-'; ++i) {
    argv.push_back(words[i]);
    bool takesValue =
        words[i].size() == 2 &&
        std::string_view("BbcDEeFIiJLlmOoPpQRSWw").find(words[i][1]) != std::string_view::npos;
    if (takesValue && i + 1 < words.size()) argv.push_back(words[++i]);
  }
  if (i < words.size() && words[i] == "--") ++i;
  argv.push_back("--");
  argv.push_back(reach.user + "@" + reach.address);
  for (; i < words.size(); ++i) argv.push_back(words[i]);
  execClient(argv);
}

void sshConfig(const std::vector<std::string>& names) {
  std::vector<std::string> chosen = names.empty() ? listVMNames() : names;
  // A name asked for that is no guest fails before a word is printed.
  for (const std::string& name : names) {
    requireGuest(name);
  }
  std::string out;
  for (const std::string& name : chosen) {
    if (!isHostNameLabel(name)) {
      out += "# " + name + ": not a host name, left out\n";
      continue;
    }
    const GuestRecord guest = readGuestRecord(name);
    if (!guest.ip.usable() || !guest.os.usable()) {
      out += "# " + name + ": no address or OS, left out\n";
      continue;
    }
    out += "Host " + name + "\n  HostName " + guest.address() + "\n  User " + guest.user() +
           "\n  UserKnownHostsFile " + knownHostsPath(name) + "\n  HostKeyAlias " + kHostKeyAlias +
           "\n  StrictHostKeyChecking " + hostKeyChecking(name) + "\n  CheckHostIP no\n";
  }
  std::fputs(out.c_str(), stdout);
}

void copyVM(const std::vector<std::string>& words) {
  std::vector<std::string> options;
  std::vector<std::string> paths;
  for (const std::string& w : words) (w == "-r" ? options : paths).push_back(w);
  if (paths.size() < 2) fatal("cp needs a source and a destination: korvel-se cp SOURCE... DEST");
  std::string guest;
  std::vector<std::string> mapped;
  for (const std::string& p : paths) {
    size_t colon = p.find(':');
    if (colon == std::string::npos || colon == 0 || p.find('/') < colon) {
      mapped.push_back(p);
      continue;
    }
    std::string name = p.substr(0, colon);
    if (!guest.empty() && name != guest)
      fatal("cp reaches one guest at a time: " + guest + ", " + name);
    guest = name;
    GuestReach reach = guestReach(name);
    mapped.push_back(reach.user + "@" + reach.address + ":" + p.substr(colon + 1));
  }
  if (guest.empty()) fatal("cp needs a NAME:PATH on one side");
  requireRunning(guest);
  std::vector<std::string> argv = clientArgv("scp", guest);
  for (const std::string& o : options) argv.push_back(o);
  argv.push_back("--");
  for (const std::string& m : mapped) argv.push_back(m);
  execClient(argv);
}

}  // namespace korvel
