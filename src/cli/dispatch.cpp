#include "cli/dispatch.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "cli/help.h"
#include "cli/name_rule.h"
#include "cli/options.h"
#include "commands/autostart.h"
#include "commands/clone.h"
#include "commands/console.h"
#include "commands/create.h"
#include "commands/delete.h"
#include "commands/export.h"
#include "commands/guest_process.h"
#include "commands/image_refresh.h"
#include "commands/import.h"
#include "commands/protect.h"
#include "commands/rename.h"
#include "commands/resize.h"
#include "commands/resume.h"
#include "commands/shutdown.h"
#include "commands/snapshot.h"
#include "commands/ssh.h"
#include "commands/start.h"
#include "commands/stop.h"
#include "commands/update_cloud.h"
#include "commands/wait.h"
#include "report/console_log.h"
#include "report/images.h"
#include "report/info.h"
#include "report/inventory.h"
#include "report/list.h"
#include "report/stats.h"
#include "store/vm_paths.h"
#include "sys/decimal.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"

namespace korvel {

namespace {

// The command words, each with the option keys it takes (a key takes the next word as its
// value) and its flags (which take none).
struct Command {
  std::string_view word;
  std::array<std::string_view, 7> keys;
  std::array<std::string_view, 3> flags = {};
};
// One command a line.
// clang-format off
constexpr Command kCommands[] = {
    {"create", {"--os", "--pubkey-path", "--ip", "--cpus", "--memory", "--disk", "--user-data"}},
    {"start", {}},
    {"stop", {"--timeout"}, {"--force"}},
    {"update-cloud", {"--pubkey-path", "--ip", "--user-data"}, {"--no-user-data"}},
    {"delete", {}, {"--yes", "-y"}},
    {"list", {}, {"--json"}},
    {"info", {}, {"--json"}},
    {"status", {}, {"--json"}},
    {"images", {}, {"--json", "--dry-run"}},
    {"wait", {"--timeout"}, {"--cloud-init"}},
    {"ssh", {}},
    {"ssh-config", {}},
    {"cp", {}},
    {"shutdown", {"--timeout"}, {"--force", "--all", "--check"}},
    {"autostart", {"--order", "--delay"}, {"--boot", "--json"}},
    {"resize", {"--cpus", "--memory", "--disk"}},
    {"snapshot", {"--delete"}, {"--list", "--json"}},
    {"restore", {}},
    {"clone", {"--ip", "--pubkey-path"}},
    {"console", {"--lines"}, {"--log"}},
    {"resume", {}},
    {"protect", {}},
    {"rename", {}},
    {"inventory", {"--host"}, {"--list"}},
    {"stats", {"--watch"}, {"--json"}},
    {"export", {}},
    {"import", {"--ip", "--pubkey-path"}},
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

bool isFlagOf(const Command& command, const std::string& word) {
  for (std::string_view flag : command.flags) {
    if (!flag.empty() && flag == word) return true;
  }
  return false;
}

// Names each word after the name at `first` (for list, from `first` on) that is none of the
// command's options, their values and flags: one that looks like an option is "ignoring unknown
// option", any other "ignoring extra word". create, start, stop, update-cloud, delete and list
// go on without them, but a typo or a second name should not pass unseen.
void warnUnknownOptions(const Command& command, const std::vector<std::string>& args,
                        size_t first) {
  for (size_t i = first; i < args.size(); ++i) {
    if (isKeyOf(command, args[i])) {
      ++i;  // its value, whatever it looks like
    } else if (isFlagOf(command, args[i])) {
      continue;
    } else if (i > first || command.word == "list") {
      if (args[i].rfind("--", 0) == 0 && args[i] != "--") {
        std::fprintf(stderr, "korvel-se: ignoring unknown option %s\n", args[i].c_str());
        // The word after it is likely its value (--pubkey k.pub): not named again.
        if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) ++i;
      } else {
        std::fprintf(stderr, "korvel-se: ignoring extra word %s\n", args[i].c_str());
      }
    }
  }
}

// For every command but those six: the words from `first` on must be the command's options
// (each with its value), its flags and at most `positional` other words. Anything else is a
// usage error before anything is done: it is named on standard error, the command's help is
// printed, and false returned.
bool acceptsWords(const Command& command, const std::vector<std::string>& args, size_t first,
                  size_t positional) {
  size_t seen = 0;
  for (size_t i = first; i < args.size(); ++i) {
    if (isKeyOf(command, args[i])) {
      ++i;
      continue;
    }
    if (isFlagOf(command, args[i])) continue;
    const bool option = args[i].size() > 2 && args[i].rfind("--", 0) == 0;
    if (option || ++seen > positional) {
      std::fprintf(
          stderr,
          option ? "korvel-se: %s takes no option %s\n" : "korvel-se: %s takes no word %s here\n",
          std::string(command.word).c_str(), args[i].c_str());
      std::fputs(commandHelp(std::string(command.word)).c_str(), stdout);
      return false;
    }
  }
  return true;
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

namespace {

// `COMMAND --help`: that command's help, unless a guest is named "--help" (a name every
// command but create and update-cloud still accepts, so such a guest stays reachable).
bool asksForCommandHelp(const std::vector<std::string>& args) {
  return args.size() >= 3 && args[2] == "--help" && hasCommandHelp(args[1]) &&
         !entryExists(vmDir("--help"));
}

// The words after the command that are not flags: info's guest names, images' verb and key.
std::vector<std::string> wordsAfter(const std::vector<std::string>& args, size_t first) {
  std::vector<std::string> words;
  for (size_t i = first; i < args.size(); ++i) {
    if (args[i] == "--json" || args[i] == "--dry-run") continue;
    if (args[i].rfind("--", 0) == 0 && args[i] != "--") {
      std::fprintf(stderr, "korvel-se: ignoring unknown option %s\n", args[i].c_str());
      continue;
    }
    words.push_back(args[i]);
  }
  return words;
}

bool hasFlag(const std::vector<std::string>& args, const std::string& flag) {
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == flag) return true;
  }
  return false;
}

// The commands beyond the six of the usage text; each returns its exit status.
int runReportCommand(const std::string& word, const std::vector<std::string>& args) {
  const Command& command = *findCommand(word);
  const size_t positional = word == "status" ? 1 : args.size();
  if (!acceptsWords(command, args, 2, positional)) return 1;
  bool asJSON = hasFlag(args, "--json");
  std::vector<std::string> words = wordsAfter(args, 2);
  if (word == "info") {
    for (const std::string& name : words) checkVMName(name);
    return infoCommand(words, asJSON);
  }
  if (word == "status") {
    if (words.size() != 1) {
      std::fputs(commandHelp("status").c_str(), stdout);
      return 1;
    }
    checkVMName(words[0]);
    return statusCommand(words[0], asJSON);
  }
  if (!words.empty() && words[0] == "verify" && words.size() <= 2) {
    return verifyImages(words.size() == 2 ? words[1] : "");
  }
  if (!words.empty() && words[0] == "refresh") {
    return refreshImages(std::vector<std::string>(words.begin() + 1, words.end()));
  }
  if (!words.empty() && words[0] == "prune" && words.size() == 1) {
    return pruneImages(hasFlag(args, "--dry-run"), asJSON);
  }
  if (!words.empty() || hasFlag(args, "--dry-run")) {
    std::fputs(commandHelp("images").c_str(), stdout);
    return 1;
  }
  return imagesCommand(asJSON);
}

// The value of option `key` as a whole number from `min` to `max` (of `unit`, as the refusal
// says it), `fallback` when absent; refuses any other value. Options are looked for from
// `first` on (after the guest's name).
int numberOption(const std::vector<std::string>& args, const std::string& key, int fallback,
                 int min, int max, const std::string& unit, size_t first = 3) {
  for (size_t i = first; i < args.size(); ++i) {
    if (args[i] != key) continue;
    const std::string value = i + 1 < args.size() ? args[i + 1] : "";
    std::optional<uint64_t> number = plainDecimal(value, 6);
    if (!number || *number < static_cast<uint64_t>(std::max(min, 0)) ||
        *number > static_cast<uint64_t>(max)) {
      fatal("invalid " + key + ": " + value + "\nGive a whole number" + unit + " from " +
            std::to_string(min) + " to " + std::to_string(max) + ".");
    }
    return static_cast<int>(*number);
  }
  return fallback;
}

int secondsOption(const std::vector<std::string>& args, const std::string& key, int fallback) {
  for (size_t i = 3; i < args.size(); ++i) {
    if (args[i] != key) continue;
    const std::string value = i + 1 < args.size() ? args[i + 1] : "";
    std::optional<long long> seconds = parseTimeSpan(value);
    if (!seconds || *seconds < 1) {
      fatal(
          "invalid " + key + ": " + value +
          "\nGive a whole number of seconds from 1 to 999999, or a time such as 5min or 1h 30min.");
    }
    return static_cast<int>(*seconds);
  }
  return fallback;
}

// autostart: the marks listed, set, removed, or (--boot) acted on.
int runAutostartCommand(const std::vector<std::string>& args) {
  const Command& command = *findCommand("autostart");
  if (args.size() == 2 || (args.size() == 3 && args[2] == "--json")) {
    listAutostart(args.size() == 3);
    return 0;
  }
  if (args[2] == "--boot") return acceptsWords(command, args, 3, 0) ? startMarkedGuests() : 1;
  if (args.size() == 3 && args[2].rfind("--", 0) != 0) {
    checkVMName(args[2]);
    showAutostart(args[2]);
    return 0;
  }
  if (args.size() < 4 || (args[3] != "on" && args[3] != "off")) {
    std::fputs(commandHelp("autostart").c_str(), stdout);
    return 1;
  }
  const std::string& name = args[2];
  checkVMName(name);
  if (!acceptsWords(command, args, 4, 0)) return 1;
  AutostartMark mark;
  mark.order = numberOption(args, "--order", mark.order, 0, kMaxAutostartOrder, "");
  mark.delay = numberOption(args, "--delay", mark.delay, 0, kMaxAutostartDelay, "");
  setAutostart(name, args[3] == "on", mark);
  return 0;
}

SizeRequest sizeOptions(const std::vector<std::string>& args) {
  return {parseArgOptional(args, "--cpus"), parseArgOptional(args, "--memory"),
          parseArgOptional(args, "--disk")};
}

// The --user-data value, a path or "-"; empty when the option is absent.
std::string userDataOption(const std::vector<std::string>& args) {
  std::string source = parseArgOptional(args, "--user-data");
  if (source.empty() && std::find(args.begin() + 2, args.end(), "--user-data") != args.end()) {
    fatal("--user-data needs a file of cloud-init user-data, or - for standard input");
  }
  return source;
}

// resize, snapshot, restore and clone: the commands on a stopped guest's disk.
int runDiskCommand(const std::string& word, const std::vector<std::string>& args) {
  if (args.size() < 3 || args[2].rfind("--", 0) == 0) {
    std::fputs(commandHelp(word).c_str(), stdout);
    return 1;
  }
  const std::string& name = args[2];
  checkVMName(name);
  // resize takes options only; a snapshot's tag, restore's tag and clone's new name are one
  // word each.
  if (!acceptsWords(*findCommand(word), args, 3, word == "resize" ? 0 : 1)) return 1;
  if (word == "resize") {
    SizeRequest sizes = sizeOptions(args);
    if (sizes.cpus.empty() && sizes.memory.empty() && sizes.disk.empty()) {
      std::fputs(commandHelp(word).c_str(), stdout);
      return 1;
    }
    resizeVM(name, sizes);
  } else if (word == "snapshot") {
    if (hasFlag(args, "--list")) {
      listSnapshots(name, hasFlag(args, "--json"));
    } else if (hasFlag(args, "--delete")) {
      deleteSnapshot(name, parseArg(args, "--delete"));
    } else {
      takeSnapshot(name, args.size() > 3 && args[3].rfind("--", 0) != 0 ? args[3] : "");
    }
  } else if (word == "restore") {
    if (args.size() < 4) {
      std::fputs(commandHelp(word).c_str(), stdout);
      return 1;
    }
    restoreSnapshot(name, args[3]);
  } else if (word == "export") {
    if (args.size() != 4) {
      std::fputs(commandHelp(word).c_str(), stdout);
      return 1;
    }
    exportVM(name, args[3]);
  } else {
    if (args.size() < 4 || args[3].rfind("--", 0) == 0) {
      std::fputs(commandHelp(word).c_str(), stdout);
      return 1;
    }
    checkVMName(args[3]);
    cloneVM(name, args[3], parseArg(args, "--ip"), parseArgOptional(args, "--pubkey-path"));
  }
  return 0;
}

// The commands that reach a guest over SSH; each returns its exit status.
int runReachCommand(const std::string& word, const std::vector<std::string>& args) {
  const Command& command = *findCommand(word);
  if (word == "ssh-config") {
    if (!acceptsWords(command, args, 2, args.size())) return 1;
    std::vector<std::string> names(args.begin() + 2, args.end());
    for (const std::string& n : names) checkVMName(n);
    sshConfig(names);
    return 0;
  }
  if (word == "cp") copyVM(std::vector<std::string>(args.begin() + 2, args.end()));
  if (args.size() < 3) {
    std::fputs(commandHelp(word).c_str(), stdout);
    return 1;
  }
  if (word == "shutdown") {
    // shutdown --all runs `shutdown --timeout S -- NAME` for each guest: a name after "--" is
    // never an option, not even one named --all.
    auto dashes = std::find(args.begin() + 2, args.end(), "--");
    bool nameLast = dashes != args.end() && dashes + 2 == args.end();
    if (!nameLast && args[2] == "--all") {
      if (!acceptsWords(command, args, 3, 0)) return 1;
      int seconds = secondsOption(args, "--timeout", 60);
      // What korvel-se-guests.service checks when it starts, not when the host goes down.
      if (std::find(args.begin() + 3, args.end(), "--check") != args.end()) {
        std::printf("shutdown --all: each running VM gets %d s to power off\n", seconds);
        return 0;
      }
      return shutdownAllVMs(seconds);
    }
    const std::string name = nameLast ? *(dashes + 1) : args[2];
    std::vector<std::string> options(args.begin() + (nameLast ? 2 : 3),
                                     nameLast ? dashes : args.end());
    checkVMName(name);
    std::vector<std::string> named = {args[0], args[1], name};
    named.insert(named.end(), options.begin(), options.end());
    if (!acceptsWords(command, named, 3, 0)) return 1;
    bool force = std::find(options.begin(), options.end(), "--force") != options.end();
    return shutdownVM(name, secondsOption(named, "--timeout", 60), force);
  }
  const std::string& name = args[2];
  checkVMName(name);
  if (word == "ssh") sshVM(name, std::vector<std::string>(args.begin() + 3, args.end()));
  if (word == "wait") {
    if (!acceptsWords(command, args, 3, 0)) return 1;
    waitVM(name, secondsOption(args, "--timeout", 300), hasFlag(args, "--cloud-init"));
    return 0;
  }
  return 0;
}

// console: attach, or (--log) print the log's end. Any other word is a usage error.
int runConsoleCommand(const std::vector<std::string>& args) {
  bool log = false;
  bool lines = false;
  for (size_t i = 3; i < args.size(); ++i) {
    if (args[i] == "--log") {
      log = true;
    } else if (args[i] == "--lines" && i + 1 < args.size()) {
      lines = true;
      ++i;
    } else {
      std::fprintf(stderr, "korvel-se: console takes no %s\n", args[i].c_str());
      std::fputs(commandHelp("console").c_str(), stdout);
      return 1;
    }
  }
  if (args.size() < 3 || args[2].rfind("--", 0) == 0 || (lines && !log)) {
    std::fputs(commandHelp("console").c_str(), stdout);
    return 1;
  }
  const std::string& name = args[2];
  checkVMName(name);
  if (log) {
    printConsoleLog(name, static_cast<size_t>(numberOption(args, "--lines", kConsoleLogLines, 1,
                                                           kMaxConsoleLogLines, " of lines")));
  } else {
    attachConsole(name);
  }
  return 0;
}

}  // namespace

// `--key=value` split into `--key value`, as getopt_long takes it, for the words after a
// command's name that are one of its options; create's and update-cloud's own three keep
// their one spaced form (`--ip=...` is no --ip to them).
std::vector<std::string> withJoinedOptionsSplit(const Command& command,
                                                const std::vector<std::string>& args) {
  const bool ownKeysSpacedOnly = command.word == "create" || command.word == "update-cloud";
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i < 3) {
      out.push_back(args[i]);
      continue;
    }
    size_t equals = args[i].find('=');
    std::string key = args[i].substr(0, equals);
    bool spaced = key == "--os" || key == "--pubkey-path" || key == "--ip";
    if (equals != std::string::npos && key.rfind("--", 0) == 0 && isKeyOf(command, key) &&
        !(ownKeysSpacedOnly && spaced)) {
      out.push_back(key);
      out.push_back(args[i].substr(equals + 1));
    } else {
      out.push_back(args[i]);
    }
  }
  return out;
}

std::vector<CommandWords> commandTable() {
  std::vector<CommandWords> table;
  for (const Command& c : kCommands) {
    CommandWords words{std::string(c.word), {}, {}};
    for (std::string_view key : c.keys) {
      if (!key.empty()) words.keys.emplace_back(key);
    }
    for (std::string_view flag : c.flags) {
      if (!flag.empty()) words.flags.emplace_back(flag);
    }
    table.push_back(std::move(words));
  }
  return table;
}

int runCommandLine(const std::vector<std::string>& typed) {
  std::vector<std::string> args = typed;
  if (args.size() >= 2 && (args[1] == "--help" || args[1] == "-h" || args[1] == "help")) {
    if (args.size() >= 3 && args[1] == "help") {
      if (!hasCommandHelp(args[2])) {
        std::fprintf(stderr, "korvel-se: unknown command \"%s\"\n", args[2].c_str());
        return usage();
      }
      std::fputs(commandHelp(args[2]).c_str(), stdout);
      return 0;
    }
    printUsage();
    std::fputs(additionalCommands().c_str(), stdout);
    return 0;
  }
  if (asksForCommandHelp(args)) {
    std::fputs(commandHelp(args[1]).c_str(), stdout);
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
  args = withJoinedOptionsSplit(*command, args);
  if (command->word == "list") {
    warnUnknownOptions(*command, args, 2);
    // --json: info's document of every guest, without asking any QEMU (list never waits).
    if (hasFlag(args, "--json")) return infoCommand({}, true, false);
    listVMs();
    return 0;
  }
  if (command->word == "info" || command->word == "status" || command->word == "images") {
    return runReportCommand(std::string(command->word), args);
  }
  if (command->word == "wait" || command->word == "ssh" || command->word == "ssh-config" ||
      command->word == "cp" || command->word == "shutdown") {
    return runReachCommand(std::string(command->word), args);
  }
  if (command->word == "autostart") return runAutostartCommand(args);
  if (command->word == "stats") {
    if (!acceptsWords(*command, args, 2, args.size())) return 1;
    std::vector<std::string> names;
    for (size_t i = 2; i < args.size(); ++i) {
      if (args[i] == "--watch") {
        ++i;
      } else if (args[i] != "--json") {
        checkVMName(args[i]);
        names.push_back(args[i]);
      }
    }
    return statsCommand(names, hasFlag(args, "--json"),
                        numberOption(args, "--watch", 0, 1, 3600, " of seconds", 2));
  }
  if (command->word == "inventory") {
    // Exactly one of the two forms Ansible runs a script inventory with.
    const bool list = args.size() == 3 && args[2] == "--list";
    const bool host = args.size() == 4 && args[2] == "--host";
    if (!list && !host) {
      if (acceptsWords(*command, args, 2, 0)) std::fputs(commandHelp("inventory").c_str(), stdout);
      return 1;
    }
    if (list) {
      printInventoryList();
    } else {
      checkVMName(args[3]);
      printInventoryHost(args[3]);
    }
    return 0;
  }
  if (command->word == "console") return runConsoleCommand(args);
  if (command->word == "import") {
    // import FILE NEW --ip ADDR [--pubkey-path PATH]: the file first, then the new name.
    if (args.size() < 4 || args[2].rfind("--", 0) == 0 || args[3].rfind("--", 0) == 0 ||
        !acceptsWords(*command, args, 4, 0)) {
      if (args.size() < 4 || args[2].rfind("--", 0) == 0 || args[3].rfind("--", 0) == 0) {
        std::fputs(commandHelp("import").c_str(), stdout);
      }
      return 1;
    }
    checkVMName(args[3]);
    importVM(args[2], args[3], parseArg(args, "--ip"), parseArgOptional(args, "--pubkey-path"));
    return 0;
  }
  if (command->word == "resize" || command->word == "snapshot" || command->word == "restore" ||
      command->word == "clone" || command->word == "export") {
    return runDiskCommand(std::string(command->word), args);
  }
  if (args.size() < 3) return usage();
  const std::string& name = args[2];
  checkVMName(name);
  if (command->word == "resume") {
    if (!acceptsWords(*command, args, 3, 0)) return 1;
    resumeVM(name);
    return 0;
  }
  if (command->word == "rename") {
    if (args.size() != 4 || !acceptsWords(*command, args, 3, 1)) {
      if (args.size() != 4) std::fputs(commandHelp("rename").c_str(), stdout);
      return 1;
    }
    checkVMName(args[3]);
    renameVM(name, args[3]);
    return 0;
  }
  if (command->word == "protect") {
    if (args.size() != 4 || (args[3] != "on" && args[3] != "off")) {
      std::fputs(commandHelp("protect").c_str(), stdout);
      return 1;
    }
    setProtection(name, args[3] == "on");
    return 0;
  }
  warnUnknownOptions(*command, args, 2);
  if (command->word == "start") {
    startVM(name);

  } else if (command->word == "stop") {
    stopVM(name, secondsOption(args, "--timeout", kPowerOffSeconds), hasFlag(args, "--force"));
  } else if (command->word == "delete") {
    // Only a word after the name confirms: a guest may be named -y.
    bool yes = std::find(args.begin() + 3, args.end(), "--yes") != args.end() ||
               std::find(args.begin() + 3, args.end(), "-y") != args.end();
    deleteVM(name, yes);
  } else if (command->word == "create") {
    const std::string osName = parseArg(args, "--os");
    const std::string pubKeyPath = parseArg(args, "--pubkey-path");
    const std::string staticIP = parseArg(args, "--ip");
    createGuest(name, osName, pubKeyPath, staticIP, sizeOptions(args), userDataOption(args));
  } else {
    const std::string pubKeyPath = parseArg(args, "--pubkey-path");
    UserDataChange change;
    if (hasFlag(args, "--no-user-data")) {
      if (!userDataOption(args).empty()) {
        fatal("--user-data and --no-user-data cannot be given together");
      }
      change.kind = UserDataChange::Kind::kDrop;
    } else if (std::string source = userDataOption(args); !source.empty()) {
      change = {UserDataChange::Kind::kReplace, source};
    }
    updateCloudVM(name, pubKeyPath, parseArgOptional(args, "--ip"), change);
  }
  return 0;
}

std::string failureHint(const std::vector<std::string>& args, const std::string& message) {
  if (args.size() < 3 || findCommand(args[1]) == nullptr) return "";
  const std::string& word = args[1];
  if (word != "start" && word != "stop" && word != "update-cloud" && word != "delete" &&
      word != "create") {
    return "";
  }
  if (!args[2].empty() && args[2][0] == '-') {
    return "(a guest name is expected right after the command, before any option: korvel-se " +
           word + " <name> ...)";
  }
  // A guest that does not exist, named by a command that needs one: say which name that was.
  bool named = message.size() >= args[2].size() &&
               message.compare(message.size() - args[2].size(), args[2].size(), args[2]) == 0;
  if (word != "create" && !named && isValidVMName(args[2]) && args[2].size() <= kNameLimit &&
      !entryExists(vmDir(args[2]))) {
    return "no VM named \"" + args[2] + "\"; `korvel-se list` shows the guests";
  }
  return "";
}

}  // namespace korvel
