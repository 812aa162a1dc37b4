#include "cli/dispatch.h"

#include <unistd.h>

#include <cstdio>

#include "cli/name_rule.h"
#include "cli/options.h"
#include "commands/create.h"
#include "commands/delete.h"
#include "commands/start.h"
#include "commands/stop.h"
#include "commands/update_cloud.h"
#include "report/list.h"
#include "store/vm_paths.h"
#include "sys/file_io.h"

namespace korvel {

bool requireRoot() {
  if (::geteuid() == 0) return true;
  std::fputs("korvel-se must be run as root. Try: `sudo korvel-se` or login as the root user\n",
             stderr);
  return false;
}

int usage() {
  std::fputs(
      "usage:\n"
      "  korvel-se create <name> --os <ubuntu|debian|fedora|alpine> --pubkey-path <path> --ip "
      "<192.168.86.X>\n"
      "  korvel-se start <name>\n"
      "  korvel-se stop <name>\n"
      "  korvel-se update-cloud <name> --pubkey-path <path> [--ip <192.168.86.X>]\n"
      "  korvel-se delete <name>\n"
      "  korvel-se list\n",
      stdout);
  return 1;
}

void ensureDirs() {
  makeDirs(std::string(imagesDir));
  makeDirs(std::string(vmsDir));
}

int runCommandLine(const std::vector<std::string>& args) {
  if (!requireRoot()) return 1;
  if (args.size() < 2) return usage();
  ensureDirs();
  const std::string& command = args[1];
  if (command == "list") {
    listVMs();
    return 0;
  }
  if (command != "create" && command != "start" && command != "stop" && command != "update-cloud" &&
      command != "delete") {
    return usage();
  }
  if (args.size() < 3) return usage();
  const std::string& name = args[2];
  checkVMName(name);
  if (command == "start") {
    startVM(name);
  } else if (command == "stop") {
    stopVM(name);
  } else if (command == "delete") {
    deleteVM(name);
  } else if (command == "create") {
    const std::string osName = parseArg(args, "--os");
    const std::string pubKeyPath = parseArg(args, "--pubkey-path");
    const std::string staticIP = parseArg(args, "--ip");
    createVM(name, osName, pubKeyPath, staticIP);
    updateCloudVM(name, pubKeyPath, staticIP);
  } else {
    const std::string pubKeyPath = parseArg(args, "--pubkey-path");
    updateCloudVM(name, pubKeyPath, parseArgOptional(args, "--ip"));
  }
  return 0;
}

}  // namespace korvel
