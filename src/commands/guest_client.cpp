// Reaching a running guest: the system's OpenSSH client with the guest's own known-hosts file,
// which holds the host keys the host made for the guest (provision/host_keys.h), checked
// strictly. One alias names every guest's keys inside its own file, so that an address changed
// by update-cloud does not count as another host.
//
// ssh and scp replace this process (exec): their exit status, terminal and signals are the
// admin's, as if they had been typed. Under sudo they run as the invoking user, with that
// user's keys and agent: their options and paths are the caller's (sys/invoking_user.h). The
// commands that are root's own (wait, shutdown) offer the invoking user's default identities
// with -i.
#include "commands/guest_client.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "provision/guest_record.h"
#include "provision/host_keys.h"
#include "provision/ipv4.h"
#include "store/guest_control.h"
#include "store/os_images.h"
#include "store/state_files.h"
#include "store/tool_failure.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"
#include "sys/invoking_user.h"
#include "sys/run.h"

namespace korvel {

namespace {

// Where ssh is to read the guest's known_hosts. ssh passes UserKnownHostsFile through its own
// expansions (%-tokens, ${VAR}, and blanks split it into several files), which no quoting
// escapes: a name beyond letters, digits and "._+-" (a guest made before the name rules) stays
// out of it through a link of root's, named by the guest directory's identity.
std::string knownHostsForSSH(const std::string& name) {
  const std::string path = knownHostsPath(name);
  if (name.find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._+-") ==
      std::string::npos) {
    return path;
  }
  return knownHostsLink(vmDir(name), path);
}

// The options every ssh and scp of a guest gets.
std::vector<std::string> hostKeyOptions(const std::string& name) {
  return {"-o", "UserKnownHostsFile=" + knownHostsForSSH(name),
          "-o", "StrictHostKeyChecking=" + hostKeyChecking(name),
          "-o", std::string("HostKeyAlias=") + kHostKeyAlias,
          "-o", "CheckHostIP=no"};
}

// Under sudo, the invoking user's default identity files, each as -i PATH.
std::vector<std::string> invokingUserIdentities() {
  const char* user = std::getenv("SUDO_USER");
  if (user == nullptr || *user == '\0' || ::geteuid() != 0) return {};
  struct passwd* pw = ::getpwnam(user);
  if (pw == nullptr || pw->pw_dir == nullptr) return {};
  std::vector<std::string> options;
  for (const char* key : {"id_ed25519", "id_ecdsa", "id_ed25519_sk", "id_ecdsa_sk", "id_rsa"}) {
    std::string path = std::string(pw->pw_dir) + "/.ssh/" + key;
    if (pathExists(path)) {
      options.push_back("-i");
      options.push_back(path);
    }
  }
  return options;
}

std::vector<std::string> sshArgv(const std::string& name) {
  std::vector<std::string> argv = {"ssh"};
  for (const std::string& o : hostKeyOptions(name)) argv.push_back(o);
  for (const std::string& o : invokingUserIdentities()) argv.push_back(o);
  return argv;
}

}  // namespace

GuestReach guestReach(const std::string& name) {
  requireGuest(name);
  const GuestRecord guest = readGuestRecord(name);
  if (!guest.ip.usable()) fatal("VM " + name + " has no address (vm.ip)");
  if (!guest.os.usable()) fatal("cannot determine OS for VM");
  return {guest.address(), guest.user()};
}

std::vector<std::string> clientArgv(const std::string& tool, const std::string& name) {
  std::vector<std::string> argv = {tool};
  for (const std::string& o : hostKeyOptions(name)) argv.push_back(o);
  if (!invokingUser()) {
    for (const std::string& o : invokingUserIdentities()) argv.push_back(o);
  }
  return argv;
}

std::vector<std::string> batchSSHArgv(const std::string& name, const GuestReach& reach,
                                      const std::string& command) {
  std::vector<std::string> argv = sshArgv(name);
  for (const char* o : {"-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "--"}) argv.push_back(o);
  argv.push_back(reach.user + "@" + reach.address);
  argv.push_back(command);
  return argv;
}

void execClient(const std::vector<std::string>& argv) {
  if (std::optional<InvokingUser> user = invokingUser()) becomeUser(*user);
  std::fflush(stdout);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  int err = errno;
  RunResult failed;
  failed.startErrno = err;
  fatal(withStartFailure("cannot run " + argv[0], failed, argv[0]));
}

}  // namespace korvel
