#include "cli/dispatch.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <string_view>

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

namespace {

// The command words, each with the option keys it takes.
struct Command {
  std::string_view word;
  std::array<std::string_view, 3> keys;
};
// One command a line.
// clang-format off
constexpr Command kCommands[] = {
    {"create", {"--os", "--pubkey-path", "--ip"}},
    {"start", {}},
    {"stop", {}},
    {"update-cloud", {"--pubkey-path", "--ip"}},
    {"delete", {}},
    {"list", {}},
};
// clang-format on

const Command* findCommand(const std::string& word) {
  for (const Command& c : kCommands) {
    if (c.word == word) return &c;
  }
  return nullptr;
}

bool isKeyOf(const Command& command, const std::string& word) {
  for (std::string_view key : command.keys) {
    if (!key.empty() && key == word) return true;
  }
  return false;
}

// Names each word from `first` on that looks like an option but is none of the command's
// keys nor the value of one; such words are ignored, but a typo should not pass unseen.
void warnUnknownOptions(const Command& command, const std::vector<std::string>& args,
                        size_t first) {
  for (size_t i = first; i < args.size(); ++i) {
    if (isKeyOf(command, args[i])) {
      ++i;  // its value, whatever it looks like
    } else if (i > first || command.word == "list") {
      if (args[i].rfind("--", 0) == 0 && args[i] != "--") {
        std::fprintf(stderr, "korvel-se: ignoring unknown option %s\n", args[i].c_str());
      }
    }
  }
}

void printVersion() { std::printf("korvel-se %s\n", KORVEL_VERSION); }

}  // namespace

bool requireRoot() {
  if (::geteuid() == 0) return true;
  std::fputs("korvel-se must be run as root. Try: `sudo korvel-se` or login as the root user\n",
             stderr);
  return false;
}

void printUsage() {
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
}

int usage() {
  printUsage();
  return 1;
}

void ensureDirs() {
  makeDirs(std::string(imagesDir));
  makeDirs(std::string(vmsDir));
}

int runCommandLine(const std::vector<std::string>& args) {
  if (args.size() >= 2 && (args[1] == "--help" || args[1] == "-h" || args[1] == "help")) {
    printUsage();
    return 0;
  }
  if (args.size() >= 2 && args[1] == "--version") {
    printVersion();
    return 0;
  }
  if (!requireRoot()) return 1;
  if (args.size() < 2) return usage();
  ensureDirs();
  const Command* command = findCommand(args[1]);
  if (command == nullptr) {
    std::fprintf(stderr, "korvel-se: unknown command \"%s\"\n", args[1].c_str());
    return usage();
  }
  if (command->word == "list") {
    warnUnknownOptions(*command, args, 2);
    listVMs();
    return 0;
  }
  if (args.size() < 3) return usage();
  const std::string& name = args[2];
  checkVMName(name);
  warnUnknownOptions(*command, args, 2);
  if (command->word == "start") {
    startVM(name);
  } else if (command->word == "stop") {
    stopVM(name);
  } else if (command->word == "delete") {
    deleteVM(name);
  } else if (command->word == "create") {
    const std::string osName = parseArg(args, "--os");
    const std::string pubKeyPath = parseArg(args, "--pubkey-path");
    const std::string staticIP = parseArg(args, "--ip");
    createGuest(name, osName, pubKeyPath, staticIP);
  } else {
    const std::string pubKeyPath = parseArg(args, "--pubkey-path");
    updateCloudVM(name, pubKeyPath, parseArgOptional(args, "--ip"));
  }
  return 0;
}

std::string failureHint(const std::vector<std::string>& args) {
  if (args.size() < 3 || findCommand(args[1]) == nullptr || args[1] == "list") return "";
  if (args[2].empty() || args[2][0] != '-') return "";
  return "(a guest name is expected right after the command, before any option: korvel-se " +
         args[1] + " <name> ...)";
}

}  // namespace korvel
