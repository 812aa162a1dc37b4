/*
 * Makes a guest's SSH host keys with ssh-keygen and hands them to both ends: renderHostKeys gives
 * the guest its private and public halves, pinHostKeys gives the client the public ones. Both read
 * the files that ensureHostKeys leaves in the guest's key directory, so it has to run first. A set
 * counts only when it is complete.
 */
#include "provision/host_keys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "store/state_files.h"
#include "store/tool_failure.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"
#include "sys/run.h"
#include "sys/unicode.h"

namespace korvel {

namespace {

// ssh-keygen's files hold a few kilobytes at the most.
constexpr size_t kKeyFileLimit = size_t{16} * 1024;

std::string keyPath(const std::string& dir, std::string_view type) {
  return dir + "/ssh_host_" + std::string(type) + "_key";
}

std::string readKeyFile(const std::string& path) {
  std::string text;
  if (!tryReadFile(path, text, kKeyFileLimit)) fatalSys("read", path);
  return text;
}

}  // namespace

bool hasHostKeys(const std::string& name) {
  const std::string dir = hostKeysDir(name);
  // One missing file makes the whole set count as absent, so ensureHostKeys then replaces the
  // types that were there too.
  for (std::string_view type : kHostKeyTypes) {
    if (!pathExists(keyPath(dir, type)) || !pathExists(keyPath(dir, type) + ".pub")) return false;
  }
  return true;
}

void ensureHostKeys(const std::string& name) {
  if (hasHostKeys(name)) return;
  // Made beside their place and renamed into it: a failure leaves no half set.
  const std::string dir = hostKeysDir(name);
  const std::string fresh = dir + ".new";
  // A run that was cut short may have left this directory behind, and mkdir would fail on it.
  removeTree(fresh);
  if (::mkdir(fresh.c_str(), 0700) != 0) fatalSys("mkdir", fresh);
  for (std::string_view type : kHostKeyTypes) {
    RunResult made = run({"ssh-keygen", "-q", "-t", std::string(type), "-N", "", "-C", "", "-f",
                          keyPath(fresh, type)});
    if (!made.succeeded()) {
      removeTree(fresh);
      fatal(withStartFailure("ssh-keygen could not make the guest's " + std::string(type) +
                                 " host key:\n" + made.output,
                             made, "ssh-keygen"));
    }
  }
  // Only an incomplete set can be here, and rename cannot replace a directory that is not empty.
  // If the process dies between the two calls, the next one finds no keys and makes them again.
  removeTree(dir);
  if (::rename(fresh.c_str(), dir.c_str()) != 0) fatalSys("rename", fresh);
  syncFileAndDirectory(dir);
}

std::string renderHostKeys(const std::string& name) {
  if (!hasHostKeys(name)) return "";
  const std::string dir = hostKeysDir(name);
  std::string out = "\nssh_keys:\n";
  for (std::string_view type : kHostKeyTypes) {
    out += "  " + std::string(type) + "_private: |\n";
    std::string secret = readKeyFile(keyPath(dir, type));
    size_t begin = 0;
    // Each line is indented to stay inside the YAML block. For "a\nb\n" `begin` goes 0, 2, 4 and
    // stops at the size, so the final newline adds no empty line.
    while (begin < secret.size()) {
      size_t end = secret.find('\n', begin);
      if (end == std::string::npos) end = secret.size();
      out += "    " + secret.substr(begin, end - begin) + "\n";
      begin = end + 1;
    }
    out += "  " + std::string(type) +
           "_public: " + std::string(trimWhiteSpace(readKeyFile(keyPath(dir, type) + ".pub"))) +
           "\n";
  }
  return out;
}

// All the public keys are read before the file is replaced, so an unreadable one leaves the old
// known_hosts as it was.
void pinHostKeys(const std::string& name) {
  const std::string dir = hostKeysDir(name);
  std::string lines;
  for (std::string_view type : kHostKeyTypes) {
    lines += std::string(kHostKeyAlias) + " " +
             std::string(trimWhiteSpace(readKeyFile(keyPath(dir, type) + ".pub"))) + "\n";
  }
  replaceFile(knownHostsPath(name), lines);
}

// With "yes" ssh refuses a host that has no known_hosts entry, so pinHostKeys must have run before
// the first connection.
std::string hostKeyChecking(const std::string& name) {
  return hasHostKeys(name) ? "yes" : "accept-new";
}

}  // namespace korvel
