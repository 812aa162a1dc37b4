// One text per command: `korvel-se help COMMAND` and `korvel-se COMMAND --help` print it, and
// the man page's COMMAND REFERENCE holds the same text (tests/package/man_page.sh holds the two
// together).
#include "cli/help.h"

#include <cstdio>
#include <string_view>

namespace korvel {

namespace {

// Holds the help text of the command line in one constant table and answers three questions from
// it: whether a command word has a page, what that page says, and which commands belong in the
// list of further commands. The first two go through one lookup by word, while the list walks the
// whole table and takes the entries that have a summary. Nothing here prints. The dispatcher
// writes the returned strings to standard output, both when help is asked for and when a command
// is used wrongly. The table is constant and its views point at string literals, so the functions
// share no changing state and can be called in any order, also before the check for root.
struct CommandHelp {
  // The command as it is typed after the program's name, for example "ssh-config". The lookup
  // compares it whole, and the list of commands prints it as it stands. It has to be spelled as in
  // the dispatcher's own table: a word found only here would get a help page, but running it would
  // end in "unknown command".
  std::string_view word;
  // Empty for create, start, stop, update-cloud, delete and list, which printUsage() already shows
  // with their arguments; the empty value is what keeps them from being listed twice. A command
  // given an empty summary here therefore also needs a line in printUsage(), or the general help
  // shows it nowhere. The summary has no newline of its own, because additionalCommands() adds
  // one; a newline inside it would start a second line at the left edge, outside the column.
  std::string_view summary;  // the line in the list of additional commands, when one
  // The complete page, written out unchanged, so it must bring its own line breaks, including the
  // last one: the dispatcher prints it with fputs, which adds none. The same page serves as the
  // answer to a usage error, where the command returns 1 after it, so the usage lines stand at the
  // top. The length of the view is taken from the literal up to its first NUL character, so a NUL
  // inside the text would cut the page there.
  std::string_view text;
};

// clang-format off
constexpr CommandHelp kHelp[] = {
    {"create", "",
     "usage: korvel-se create <name> --os <ubuntu|debian|fedora|alpine> --pubkey-path <path> --ip <192.168.86.X>\n"
     "                        [--cpus <n>] [--memory <MiB>] [--disk <GiB>] [--user-data <file>]\n"
     "\n"
     "Creates a guest: downloads the OS's base image once, writes the guest's directory (key\n"
     "copy, OS, address, a new MAC), a 12 GiB qcow2 overlay and the cloud-init seed.\n"
     "\n"
     "options:\n"
     "  --os <key>           ubuntu, debian, fedora or alpine\n"
     "  --pubkey-path <path> the OpenSSH public key for the distribution's default user\n"
     "  --ip <address>       192.168.86.2 to 192.168.86.254, used by no other guest (.1 is the\n"
     "                       host's, the guests' gateway)\n"
     "  --cpus <n>           virtual CPUs, 1 to the host's online CPUs; 1 unless given\n"
     "  --memory <MiB>       memory, 256 to the host's memory; 1024 unless given\n"
     "  --disk <GiB>         the disk's size, at least the base image's and 1; 12 unless given\n"
     "  --user-data <file>   cloud-init user-data of your own (- reads standard input): a\n"
     "                       #cloud-config, a #! script or a MIME multi-part of at most 1 MiB,\n"
     "                       merged into this and every later seed (see below)\n"
     "\n"
     "--memory and --disk also take a size with a unit (2G, 1536M, 1T), and --cpus, --memory,\n"
     "--disk and --user-data the joined form --memory=2G.\n"
     "\n"
     "Your user-data is checked before anything is written (its form; a #cloud-config must be\n"
     "one YAML mapping, with users: a list) and kept as user-data.own (mode 0600). The seed\n"
     "holds it first, then korvel-se's own parts: lists and mappings are merged with ours and\n"
     "your other settings win, but the guest always keeps the OS's user (added to your users:\n"
     "list) with the guest's key as its only key, its name as host name, the host keys the\n"
     "host made for it and korvel-se's network configuration.\n"
     "\n"
     "exit status: 0 created, 1 usage or not root, 2 failure\n"},
    {"start", "",
     "usage: korvel-se start <name>\n"
     "\n"
     "Boots the guest with QEMU/KVM on br0 with a VNC console, and prints how to reach it.\n"
     "The console shows the guest's screen and nothing else; the guest's serial console\n"
     "(korvel-se console) and QEMU's control are on sockets of root's alone.\n"
     "\n"
     "exit status: 0 started, 1 usage or not root, 2 failure (already running included)\n"},
    {"stop", "",
     "usage: korvel-se stop <name> [--timeout <seconds>] [--force]\n"
     "\n"
     "Presses the guest's ACPI power button through QEMU's control socket and waits for the\n"
     "guest to power off by itself (60 seconds unless given), so nothing it wrote is lost; a\n"
     "guest still running then, and one started by an earlier korvel-se (it has no control\n"
     "socket), gets SIGTERM, which is a power cut to it. Waits until QEMU has gone (at most 10\n"
     "seconds after the signal) and removes its pid file. A stop that had to signal a guest\n"
     "that got the request says so on standard error.\n"
     "\n"
     "options:\n"
     "  --timeout <seconds>  how long the guest has to power off, 60 unless given\n"
     "  --force              SIGTERM at once, without asking the guest\n"
     "\n"
     "exit status: 0 stopped, 1 usage or not root, 2 failure (not running included)\n"},
    {"update-cloud", "",
     "usage: korvel-se update-cloud <name> --pubkey-path <path> [--ip <192.168.86.X>]\n"
     "                              [--user-data <file> | --no-user-data]\n"
     "\n"
     "For a stopped guest: replaces its key and, with --ip, its address, and rebuilds its seed;\n"
     "the guest applies them at its next boot and keeps the SSH host keys the host made for it\n"
     "(a guest made before it had them gets them now).\n"
     "\n"
     "options:\n"
     "  --pubkey-path <path> the new OpenSSH public key\n"
     "  --ip <address>       a new address, used by no other guest (not 192.168.86.1, the\n"
     "                       host's)\n"
     "  --user-data <file>   replaces the guest's own cloud-init user-data (- reads standard\n"
     "                       input), checked and merged as for create\n"
     "  --no-user-data       drops the guest's own user-data; the seed is korvel-se's alone\n"
     "\n"
     "Without either, the guest's own user-data, if it keeps some, stays in the seed. A refused\n"
     "user-data changes nothing, and one whose seed cannot be built is put back as it was.\n"
     "\n"
     "exit status: 0 updated, 1 usage or not root, 2 failure\n"},
    {"delete", "",
     "usage: korvel-se delete <name> [--yes]\n"
     "\n"
     "Stops the guest if it runs (as stop does: the power button first), asks for YES on\n"
     "standard input and removes its directory.\n"
     "\n"
     "options:\n"
     "  --yes, -y            delete without asking, for scripts\n"
     "\n"
     "exit status: 0 deleted or declined, 1 usage or not root, 2 failure\n"},
    {"list", "",
     "usage: korvel-se list [--json]\n"
     "\n"
     "A table of every guest: name, state, OS, address, last VNC address, bridge.\n"
     "\n"
     "options:\n"
     "  --json               info's JSON document of every guest instead (no QEMU is asked\n"
     "                       whether it holds a guest paused: list never waits)\n"
     "\n"
     "exit status: 0, 1 not root, 2 failure\n"},
    {"info", "show every fact about guests, for a person or (--json) a script",
     "usage: korvel-se info [<name>...] [--json]\n"
     "\n"
     "For each guest named (all, in list's order, when none is): its state (running, stopped,\n"
     "or incomplete when the directory lacks the disk or the seed), OS and user, address, MAC,\n"
     "pid and VNC port, disk (path, virtual size, bytes used), the base image and whether its\n"
     "digest was verified, the seed's instance id and when the seed was built. One \"key: value\"\n"
     "block per guest, or with --json one document {\"schema\": 1, \"guests\": [...]} (see the\n"
     "man page for its fields).\n"
     "\n"
     "options:\n"
     "  --json               the JSON document instead of the blocks\n"
     "\n"
     "exit status: 0, 1 not root, 2 failure, 4 a name that is no guest (the others are shown)\n"},
    {"status", "print running, paused, stopped, incomplete or absent, with LSB exit codes",
     "usage: korvel-se status <name> [--json]\n"
     "\n"
     "Prints running, paused, stopped, incomplete or absent, and nothing else. paused is a\n"
     "running guest that its QEMU holds (a full host disk, a pause through its control\n"
     "socket); why is said on standard error, and korvel-se resume lets it go on.\n"
     "\n"
     "options:\n"
     "  --json               a JSON document {\"schema\": 1, \"name\", \"state\", \"paused\"} instead\n"
     "\n"
     "exit status: 0 running, 3 stopped or incomplete, 4 absent, 150 paused, 1 not root,\n"
     "2 failure\n"},
    {"images", "list the base-image cache; verify, refresh or prune it",
     "usage: korvel-se images [--json]\n"
     "       korvel-se images verify [<os>]\n"
     "       korvel-se images refresh [<os>...]\n"
     "       korvel-se images prune [--dry-run] [--json]\n"
     "\n"
     "The base-image cache: OS key, file, size, modification time, the digest kept by the\n"
     "download (or unverified, for an image placed by hand), how that digest was proved\n"
     "(signed by the distribution; checksum over HTTPS from cloud.debian.org, for Debian,\n"
     "which signs no list; verified by checksum only, for a digest kept by an earlier\n"
     "version), the guests that rest on each image, and whether it is the catalogue's current\n"
     "file or an old base a refresh kept. verify recomputes the digest of each verified image\n"
     "(or of <os>'s) and compares it with the kept one; a digest verified by checksum only is\n"
     "then proved against the distribution's signed list, as a download is, and fails when it\n"
     "cannot be.\n"
     "\n"
     "refresh (every cached OS when none is named) fetches the distribution's checksum list\n"
     "from the address that follows the release's newest build (Ubuntu's noble/current/,\n"
     "Debian's trixie/latest/; Fedora and Alpine have none, and say so) and, when its digest\n"
     "differs from the kept one, downloads the new image with every check of a first\n"
     "download. Only then is the old base kept by a hard link named by its digest\n"
     "(debian-13@<12 hex digits>.qcow2), every guest's overlay on it pointed there (the same\n"
     "bytes under another name), and the new image put in the catalogue's place for new\n"
     "guests. A guest on the old base that runs keeps the base as it is: stop it first. No\n"
     "step, interrupted, leaves a guest without the bytes it was made on.\n"
     "\n"
     "prune removes the kept bases no guest's overlay names, whatever the guests' states, and\n"
     "lists each with its size; never a catalogue file. A guest whose disk cannot be read keeps\n"
     "every base, and is named.\n"
     "\n"
     "options:\n"
     "  --json               a JSON document {\"schema\": 1, \"images\": [...]} instead (for\n"
     "                       prune {\"schema\": 1, \"dry_run\": ..., \"removed\": [...]})\n"
     "  --dry-run            prune: list what would be removed, remove nothing\n"
     "\n"
     "exit status: 0, 1 usage or not root, 2 failure, a digest that differs or a base not\n"
     "refreshed because guests on it run\n"},
    {"wait", "wait until a started guest lets the admin log in (and, with --cloud-init, is configured)",
     "usage: korvel-se wait <name> [--timeout <seconds>] [--cloud-init]\n"
     "\n"
     "Returns once the running guest lets the admin in: its SSH server answers on its address\n"
     "with a banner, and then a login as an admin would make it (BatchMode, the pinned host\n"
     "key, the command true) works. It prints VM ready: <name> (SSH after N s, M s after its\n"
     "start). One connection at a time, held until the banner comes; a refused or failed one,\n"
     "and a login refused while cloud-init is still at work, is tried again after a pause that\n"
     "grows from 1 s to 5 s. A login that can never work ends the wait at once with ssh's\n"
     "reason: a host key that is not the guest's, or a key still refused once the console\n"
     "showed cloud-init finished. A timeout says what was seen last and the console's last\n"
     "line. Ctrl-C ends the wait.\n"
     "\n"
     "options:\n"
     "  --timeout <seconds>  how long to wait, 300 unless given\n"
     "  --cloud-init         also wait, over ssh, until cloud-init reports done\n"
     "\n"
     "exit status: 0 ready, 1 usage or not root, 2 timeout (saying what was last seen) or failure\n"},
    {"ssh", "log in to a running guest with its host key pinned, or run a command there",
     "usage: korvel-se ssh <name> [<ssh option>...] [[--] <command>...]\n"
     "\n"
     "Runs the system's ssh as the OS's user at the guest's address, with the guest's own\n"
     "known-hosts file, which holds the host keys the host made for the guest before its first\n"
     "boot: they are checked strictly (StrictHostKeyChecking=yes), so no other server at the\n"
     "address is ever taken for the guest. (A guest made before that has its key recorded at\n"
     "first contact until its next update-cloud.) Under sudo, ssh runs as the invoking user,\n"
     "with that user's keys, and an agent through SSH_AUTH_SOCK when sudo keeps it.\n"
     "\n"
     "exit status: ssh's (255 for its own failures), 1 usage or not root, 2 failure\n"},
    {"ssh-config", "print Host blocks for ~/.ssh/config, so that ssh NAME, scp and Ansible work",
     "usage: korvel-se ssh-config [<name>...]\n"
     "\n"
     "A Host block per guest named (all when none is): HostName, User, UserKnownHostsFile and\n"
     "HostKeyAlias, to Include from ~/.ssh/config.\n"
     "\n"
     "exit status: 0, 1 not root, 2 failure\n"},
    {"cp", "copy files to or from a running guest (NAME:PATH on one side)",
     "usage: korvel-se cp [-r] <source>... <destination>\n"
     "\n"
     "Copies through scp with the guest's pinned host key; NAME:PATH names a path in guest NAME\n"
     "on one side, local paths stand on the other. Under sudo, scp runs as the invoking user.\n"
     "\n"
     "options:\n"
     "  -r                   copy directories\n"
     "\n"
     "exit status: scp's, 1 usage or not root, 2 failure\n"},
    {"shutdown", "power a guest off from inside, then stop it if it does not go in time",
     "usage: korvel-se shutdown <name> [--timeout <seconds>] [--force]\n"
     "       korvel-se shutdown --all [--timeout <seconds>] [--check]\n"
     "\n"
     "Presses the guest's ACPI power button through QEMU's control socket (no key or network\n"
     "needed) and waits for its QEMU to exit by itself; after half the time it also asks over\n"
     "ssh (sudo poweroff), at once for a guest started by an earlier korvel-se. Prints VM shut\n"
     "down: <name> (ACPI power button) or (poweroff over SSH). When the time passes, it says so\n"
     "on standard error and stops the guest as stop does. With --all, every running\n"
     "guest at once, each outcome on standard output: what korvel-se-guests.service does at\n"
     "host shutdown; it ends within the timeout and 20 s more.\n"
     "\n"
     "options:\n"
     "  --timeout <seconds>  how long the guest has to power off, the request included, 60\n"
     "                       unless given; also as systemd writes times (5min, 1h 30min)\n"
     "  --force              stop at once, as stop does\n"
     "  --all                every running guest\n"
     "  --check              with --all: only read the options and say the time each guest\n"
     "                       gets (korvel-se-guests.service does so when it starts)\n"
     "\n"
     "exit status: 0 shut down (or stopped with --force), 3 stopped because it did not power\n"
     "off (or ssh failed for good with no power button to wait for: its reason is said at\n"
     "once), 1 usage, not root or (--all) a guest that may still run, 2 failure\n"},
    {"resize", "change a stopped guest's CPUs and memory, or grow its disk",
     "usage: korvel-se resize <name> [--cpus <n>] [--memory <MiB>] [--disk <GiB>]\n"
     "\n"
     "For a stopped guest: keeps the CPUs and memory for its next start (the files vm.cpus and\n"
     "vm.memory) and grows its disk; the guest's cloud-init grows its root partition and file\n"
     "system at its next boot. A disk never shrinks: a smaller size is refused. Every value is\n"
     "checked against its bound, as for create, before anything changes.\n"
     "\n"
     "options:\n"
     "  --cpus <n>           1 to the host's online CPUs\n"
     "  --memory <MiB>       256 to the host's memory\n"
     "  --disk <GiB>         at least the disk's present size\n"
     "\n"
     "--memory and --disk also take a size with a unit (2G, 1536M, 1T); each option may be\n"
     "written --key=value.\n"
     "\n"
     "exit status: 0 resized, 1 usage or not root, 2 failure (a running guest included)\n"},
    {"snapshot", "take, list or delete snapshots of a stopped guest's disk",
     "usage: korvel-se snapshot <name> [<tag>]\n"
     "       korvel-se snapshot <name> --list [--json]\n"
     "       korvel-se snapshot <name> --delete <tag>\n"
     "\n"
     "Takes a snapshot of the stopped guest's disk (a qcow2 internal snapshot in disk.qcow2)\n"
     "named <tag>, the UTC time (20261220T140500Z) unless given; an existing tag is refused.\n"
     "--list shows each snapshot's tag, date and the disk's size then (--json: a document\n"
     "{\"schema\": 1, \"name\", \"snapshots\": [...]}); --delete removes one.\n"
     "The seed is no part of a snapshot. A tag is 1 to 64 letters, digits and ._:+- starting\n"
     "with a letter or digit, and not all digits.\n"
     "\n"
     "exit status: 0, 1 usage or not root, 2 failure (a running guest included)\n"},
    {"restore", "take a stopped guest's disk back to a snapshot",
     "usage: korvel-se restore <name> <tag>\n"
     "\n"
     "Takes the stopped guest's disk back to snapshot <tag>; what was written since is lost,\n"
     "and the disk has the size it had then. The guest keeps its current key and address: the\n"
     "seed is no part of a snapshot. Its SSH host keys stay the ones the host made for it (the\n"
     "next boot writes them again into an older disk), so the pinned known_hosts stays true; a\n"
     "guest made before the host made its keys has its recorded key forgotten instead.\n"
     "\n"
     "exit status: 0 restored, 1 usage or not root, 2 failure (a running guest included)\n"},
    {"clone", "make a new guest from a copy of a stopped one",
     "usage: korvel-se clone <source> <new> --ip <192.168.86.X> [--pubkey-path <path>]\n"
     "\n"
     "Makes guest <new> from the stopped guest <source>: a copy of its disk (reflinked where\n"
     "the file system can, on the same base image, snapshots included), its OS, CPUs and\n"
     "memory, its key unless another is given, its own user-data, a new MAC, the address\n"
     "given (checked as for create) and a new seed, so that cloud-init gives the clone its own\n"
     "host name, host keys and address at its first boot. A clone that fails leaves nothing behind.\n"
     "\n"
     "exit status: 0 cloned, 1 usage or not root, 2 failure\n"},
    {"export", "write a stopped guest to one file that import makes a guest of",
     "usage: korvel-se export <name> <file>\n"
     "\n"
     "Writes the stopped guest to the new file <file>, a tar archive (POSIX ustar, readable by\n"
     "any tar): manifest.json (the guest's OS, CPUs, memory, and each member's size and\n"
     "SHA-256), disk.qcow2 (its disk and the base it rests on made one compressed qcow2 image\n"
     "that stands alone, by qemu-img convert -c), pubkey.pub and its own user-data.own. The\n"
     "disk's snapshots are not carried (qemu-img convert writes the present state only), and\n"
     "standard error says so. The file is written beside <file>, synced and renamed onto it,\n"
     "mode 0600 (it holds the guest's data); a failed export leaves nothing.\n"
     "\n"
     "exit status: 0 exported, 1 usage or not root, 2 failure\n"},
    {"import", "make a new guest from a file that export wrote",
     "usage: korvel-se import <file> <new> --ip <192.168.86.X> [--pubkey-path <path>]\n"
     "\n"
     "Makes guest <new> from an archive of export, as clone makes a guest: a new MAC, the\n"
     "address given (checked as for create), the archive's key unless another is given, and a\n"
     "new seed, so that cloud-init gives it its own host name, host keys and address at its\n"
     "first boot. First every member is checked: only korvel-se's names, each once, as plain\n"
     "files within the archive; the manifest; each member's size and SHA-256; the key; the\n"
     "user-data; and the disk with every check a downloaded image gets (its header, standing\n"
     "alone with no backing file, qemu-img info and check within a time bound). A file that\n"
     "fails any check leaves nothing behind.\n"
     "\n"
     "exit status: 0 imported, 1 usage or not root, 2 failure\n"},
    {"autostart", "mark guests to start at boot, list the marks, or start the marked guests",
     "usage: korvel-se autostart [--json]\n"
     "       korvel-se autostart <name>\n"
     "       korvel-se autostart <name> on [--order <n>] [--delay <seconds>]\n"
     "       korvel-se autostart <name> off\n"
     "       korvel-se autostart --boot\n"
     "\n"
     "Without a name, lists the marked guests in the order they start (--json: a document\n"
     "{\"schema\": 1, \"marks\": [...]}); with a name alone, shows that guest's mark. on marks\n"
     "a guest (the file autostart in its directory), off removes the mark; delete removes it\n"
     "with the guest.\n"
     "At boot, korvel-se-guests.service runs autostart --boot: once br0 exists (it waits two\n"
     "minutes at most) it starts each marked guest that is not running, lowest order first,\n"
     "then by name, waits the guest's delay before the next one, and logs each outcome to the\n"
     "journal; a guest that fails to start does not stop the others.\n"
     "\n"
     "options:\n"
     "  --order <n>          0 to 999, 10 unless given\n"
     "  --delay <seconds>    0 to 3600, to wait after this guest started, 0 unless given\n"
     "  --boot               start the marked guests now, as at boot\n"
     "  --json               the list as a JSON document\n"
     "\n"
     "exit status: 0, 1 usage, not root or (--boot) a guest that failed to start, 2 failure\n"},
    {"console", "attach to a running guest's serial console, or print what it showed",
     "usage: korvel-se console <name>\n"
     "       korvel-se console <name> --log [--lines <n>]\n"
     "\n"
     "Joins the terminal to the running guest's serial console, where the catalogue's kernels\n"
     "and login prompts appear. The terminal is raw, so Ctrl-C and the like reach the guest;\n"
     "Ctrl-] detaches. One attachment at a time; stop and shutdown go on meanwhile. Without a\n"
     "terminal, standard input goes to the console until it ends, and the guest's output to\n"
     "standard output until the guest stops. --log prints the end of what the console showed\n"
     "since the guest's last start (console.log in its directory, root's alone).\n"
     "\n"
     "options:\n"
     "  --log                print the console's log instead of attaching\n"
     "  --lines <n>          with --log, how many of its last lines, 50 unless given\n"
     "\n"
     "exit status: 0, 1 usage or not root, 2 failure (a stopped guest, a console in use)\n"},
    {"protect", "keep a guest from being deleted or restored until the mark is lifted",
     "usage: korvel-se protect <name> on|off\n"
     "\n"
     "on marks the guest protected (the file protected in its directory): delete refuses it\n"
     "before anything happens (a running guest goes on running) and restore refuses to\n"
     "overwrite its disk; off lifts the mark. info shows it.\n"
     "\n"
     "exit status: 0, 1 usage or not root, 2 failure\n"},
    {"stats", "what each running guest uses: CPU, memory, disk, uptime",
     "usage: korvel-se stats [<name>...] [--json] [--watch <seconds>]\n"
     "\n"
     "For each guest named, or every running guest, what its QEMU uses: CPU (over a quarter of\n"
     "a second, 100% being one CPU; from the guest's systemd scope where it has one), its CPU\n"
     "time so far, resident memory, the disk's allocated and virtual size and the time since it\n"
     "started. A stopped guest named shows as stopped. Nothing waits on a guest.\n"
     "\n"
     "options:\n"
     "  --json               one document (doc/stats.schema.json)\n"
     "  --watch <seconds>    sample again every so many seconds until Ctrl-C, in place on a\n"
     "                       terminal\n"
     "\n"
     "exit status: 0, 1 usage or not root, 2 failure, 130 ended by Ctrl-C\n"},
    {"inventory", "the guests as an Ansible inventory",
     "usage: korvel-se inventory --list\n"
     "       korvel-se inventory --host <name>\n"
     "\n"
     "Prints the guests as Ansible's script inventory expects them: --list one JSON document\n"
     "with a group per OS and the groups running and stopped, and each guest's variables under\n"
     "_meta.hostvars: ansible_host, ansible_user and ansible_ssh_common_args, which pin the\n"
     "guest's host keys as korvel-se ssh does (UserKnownHostsFile, HostKeyAlias,\n"
     "StrictHostKeyChecking). --host prints one guest's variables. A guest without an address\n"
     "or OS, or whose name is no host name, is left out and named on standard error. The\n"
     "script lib/korvel-se/inventory beside the program runs this command for Ansible:\n"
     "  ansible -i /usr/lib/korvel-se/inventory all -m ping\n"
     "\n"
     "exit status: 0, 1 usage or not root, 2 failure\n"},
    {"rename", "give a stopped guest another name",
     "usage: korvel-se rename <name> <new>\n"
     "\n"
     "Gives the stopped guest <name> the name <new>, which must follow create's name rules and\n"
     "belong to no guest: its directory moves with all it holds (disk and snapshots, key,\n"
     "address, MAC, sizes, autostart and protection marks, host keys), and its seed is rebuilt\n"
     "so that the guest takes its new host name at its next boot; its host keys stay the same,\n"
     "so ssh still knows it. A rename that fails leaves the guest under its old name, whole.\n"
     "\n"
     "exit status: 0 renamed, 1 usage or not root, 2 failure\n"},
    {"resume", "let a guest that its QEMU holds paused go on",
     "usage: korvel-se resume <name>\n"
     "\n"
     "A full host disk pauses a guest (its QEMU stops it at the failed write and waits), as\n"
     "does a pause through QEMU's control socket; info and status then say paused, and why.\n"
     "Once the cause is gone (space freed), resume lets the guest go on where it stopped and\n"
     "prints VM resumed: <name>.\n"
     "\n"
     "exit status: 0, 1 usage or not root, 2 failure (not running, not paused, held again)\n"},
};
// clang-format on

const CommandHelp* findHelp(std::string_view word) {
  // A linear search is enough for a table of a few dozen entries that is read for one command
  // line, and it leaves the table free to be ordered for the reader instead of by word. The loop
  // variable must stay a reference: the address of a copy would no longer be valid once the
  // function returned, whereas the address of a table entry stays good for the whole run.
  for (const CommandHelp& h : kHelp) {
    // Only an exact match counts, in case and in length: "Start" and "sta" both miss "start", and
    // "ssh" does not stop at "ssh-config" or the other way round. If a word stood in the table
    // twice, the first entry would win here, while additionalCommands() would still list each one
    // that has a summary.
    if (h.word == word) return &h;
  }
  // Reached for a word that is not in the table, the empty word included, since no entry has an
  // empty one. Both callers have to allow for this null before they use the entry.
  return nullptr;
}

}  // namespace

// The dispatcher asks this before it treats a word as a help topic. For `korvel-se help foo` the
// answer is false, so it names foo as an unknown command and returns 1 with the usage text. For
// `korvel-se foo --help` false means the line is not taken as a request for help and goes on to
// the root check and the normal search for the command. Only the table is consulted; whether a
// guest is itself named "--help" is for the dispatcher to find out.
bool hasCommandHelp(const std::string& word) { return findHelp(word) != nullptr; }

// Returns the page as a string of its own, which the dispatcher passes on through c_str(). An
// unknown word gives an empty string and no error, so a caller that has to tell "no such command"
// from a page asks hasCommandHelp() first, as `help COMMAND` does. The command handlers call it
// without asking, because they pass their own word; a command added to the dispatcher without an
// entry here would then answer a usage error with no page at all.
std::string commandHelp(const std::string& word) {
  const CommandHelp* h = findHelp(word);
  // The null test has to come first, since h->text may be read only when an entry was found. The
  // explicit std::string is needed because a string_view does not turn into a string by itself; it
  // also makes both branches of the conditional a std::string, so the "" becomes an empty string.
  return h == nullptr ? "" : std::string(h->text);
}

// Builds the second half of the general help, which `--help`, `-h` and a bare `help` print
// straight after printUsage(). It is put together from the table at each call, so a new entry with
// a summary appears in it without a change here. Each line has the form of two spaces, the
// program's name, the command, padding up to a fixed column and the summary.
std::string additionalCommands() {
  // The leading newline makes the blank line between the two halves: the usage text before it ends
  // its last line but leaves no empty one.
  std::string out = "\nmore commands:\n";
  // The lines come out in the order of the table, so moving an entry of kHelp moves its line in
  // the general help. This order is independent of the dispatcher's table, where for instance
  // autostart follows shutdown, while here it follows import.
  for (const CommandHelp& h : kHelp) {
    // Passes over the commands of the usage text. With the table as it stands, the first six
    // entries are skipped and the list begins with info.
    if (h.summary.empty()) continue;
    // The word is made a std::string before it is joined, since + between a std::string and a
    // string_view is not something the code can count on. The fixed part, two spaces, "korvel-se"
    // and one space, takes 12 characters, which leaves 14 of the 26 set below for the word and its
    // gap.
    std::string line = "  korvel-se " + std::string(h.word);
    // Pads the line with spaces so that the summaries start in one column. "cp" makes a line of 14
    // characters and gets 12 spaces; "ssh-config", the longest word listed, makes 22 and gets 4.
    // The same call shortens a line that is too long: a word of 14 characters would touch its
    // summary and a longer one would lose its end, so a listed command of more than 13 characters
    // needs a larger number here. It has to run before the summary is added, or it would cut the
    // summary instead.
    line.resize(26, ' ');
    // The summary is added after the padding and is neither wrapped nor shortened, so its length
    // alone decides how wide the line gets. The one for wait has 88 characters and makes a line of
    // 114, which a terminal of 80 columns breaks by itself, without indenting the rest.
    out += line + std::string(h.summary) + "\n";
  }
  // The newline in front sets this closing hint apart from the last command listed. Both forms it
  // names end in commandHelp() for the same word and print the same page, with one exception made
  // by the dispatcher: when a guest named "--help" exists, the second form is taken as a command
  // on that guest, and only `help <command>` still reaches the page.
  out += "\nkorvel-se help <command> (or korvel-se <command> --help) describes one command.\n";
  // The result ends in a newline, like the pages, so the caller can write it out as it is.
  return out;
}

}  // namespace korvel
