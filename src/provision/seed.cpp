#include "provision/seed.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <ctime>

#include "provision/host_keys.h"
#include "provision/ipv4.h"
#include "provision/ssh_key.h"
#include "provision/user_data.h"
#include "store/os_images.h"
#include "store/tool_failure.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/fd.h"
#include "sys/file_io.h"
#include "sys/run.h"
#include "sys/staging_dir.h"
#include "sys/unicode.h"

namespace korvel {

// The templates keep one source line per line of the rendered file.
// clang-format off
std::string renderUserData(const std::string& user, const std::string& sshKey) {
  return "#cloud-config\n"
         "users:\n"
         "  - name: " + user + "\n"
         "    sudo: ALL=(ALL) NOPASSWD:ALL\n"
         "    shell: /bin/sh\n"
         "    lock_passwd: true\n"
         "    create_home: true\n"
         "\n"
         "ssh_pwauth: false\n"
         "disable_root: true\n"
         "\n"
         "runcmd:\n"
         "  - mkdir -p /home/" + user + "/.ssh\n"
         "  - echo '" + sshKey + "' > /home/" + user + "/.ssh/authorized_keys\n"
         "  - chown -R " + user + ":" + user + " /home/" + user + "/.ssh\n"
         "  - chmod 700 /home/" + user + "/.ssh\n"
         "  - chmod 600 /home/" + user + "/.ssh/authorized_keys\n";
}

std::string instanceIDNow(const std::string& name) {
  return name + "-" + std::to_string(static_cast<long long>(std::time(nullptr)));
}

std::string renderMetaData(const std::string& instanceID, const std::string& name) {
  return "instance-id: " + instanceID + "\nlocal-hostname: " + name + "\n";
}

std::string renderNetworkConfig(const std::string& mac, const std::string& ip) {
  const std::string gateway(lanGateway);
  return "version: 2\n"
         "ethernets:\n"
         "  eth0:\n"
         "    match:\n"
         "      macaddress: " + mac + "\n"
         "    set-name: eth0\n"
         "    dhcp4: false\n"
         "    addresses:\n"
         "      - " + ip + "/24\n"
         "    routes:\n"
         "      - to: 0.0.0.0/0\n"
         "        via: " + gateway + "\n"
         "    nameservers:\n"
         "      addresses:\n"
         "        - " + gateway + "\n"
         "        - " + std::string(publicDNS) + "\n";
}

// clang-format on

void createCloudInitSeed(const std::string& name, const std::string& osName,
                         const std::string& pubKeyPath, const std::string& staticIP,
                         const std::string& macAddr) {
  // A stored OS name outside the catalogue has no login user; a seed without one would give
  // the guest no account to log in to.
  if (!isCatalogueKey(osName)) fatal("unsupported OS: " + osName);
  const std::string user = lookupOS(osName).User;
  const std::string sshKey = readPublicKey(pubKeyPath);
  validateStaticIPv4(staticIP);
  // cloud-init renders an IPv4-mapped IPv6 text as an IPv6 address: the guest gets the dotted
  // form, which means the same address.
  const std::string address = dottedIPv4(staticIP);
  const std::string instanceID = instanceIDNow(name);

  std::string mac(trimWhiteSpace(macAddr));
  for (char& c : mac) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ensureHostKeys(name);
  std::optional<std::string> own = storedUserData(name);
  const std::string userData =
      own ? renderMergedUserData(*own, {user, sshKey, name, renderHostKeys(name)},
                                 chooseBoundary(*own))
          : renderUserData(user, sshKey) + renderHostKeys(name);
  const std::string files[3][2] = {
      {"user-data", userData},
      {"meta-data", renderMetaData(instanceID, name)},
      {"network-config", renderNetworkConfig(mac, address)},
  };

  StagingDir staging("cloudinit");
  std::vector<std::string> argv = {"genisoimage", "-output", seedISOPath(name), "-volid", "cidata",
                                   "-joliet",     "-rock"};
  for (const auto& [file, content] : files) {
    std::string path = joinPath({staging.path(), file});
    writeFile(path, content);
    argv.push_back(path);
  }
  // genisoimage truncates the file it writes and keeps its mode: made private before a byte of
  // the new seed is written, so that no one can open it meanwhile.
  {
    Fd seed(::open(seedISOPath(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!seed.valid() || ::fchmod(seed.get(), 0600) != 0) fatalSys("chmod", seedISOPath(name));
  }
  RunResult result = run(argv);
  if (!result.succeeded()) {
    fatal(withStartFailure("cloud-init ISO creation failed:\n" + result.output, result,
                           "genisoimage"));
  }
  // It holds the guest's private host keys, and the admin's user-data, which often holds
  // passwords.
  if (::chmod(seedISOPath(name).c_str(), 0600) != 0) fatalSys("chmod", seedISOPath(name));
  syncFileAndDirectory(seedISOPath(name));
  pinHostKeys(name);
}

}  // namespace korvel
