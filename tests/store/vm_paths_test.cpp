/*
 * Checks the paths where guests and system images are stored, from the joining of path parts up to
 * the finished file names. Guest files must stay inside the guest's own directory under distinct
 * names, and each catalogue key must lead to its image's file, user and download host.
 */
#include "store/vm_paths.h"

#include <gtest/gtest.h>

#include <set>

#include "store/os_images.h"

namespace korvel {
namespace {

TEST(PathJoinTest, CleansTheJoinedPath) {
  struct Case {
    std::initializer_list<std::string_view> parts;
    std::string want;
  } cases[] = {
      {{"/var/lib/stavra/vms", "vm1"}, "/var/lib/stavra/vms/vm1"},
      {{"/var/lib/stavra/vms/", "/vm1/", "vm.pid"}, "/var/lib/stavra/vms/vm1/vm.pid"},
      {{"/a//b", "./c"}, "/a/b/c"},
      {{"/a/b", "../c"}, "/a/c"},
      {{"/", "..", "x"}, "/x"},
      {{"/a", "", "b"}, "/a/b"},
      {{"a", "..", ".."}, ".."},
      {{"a", "."}, "a"},
      {{"", ""}, ""},
      {{"/"}, "/"},
  };
  // A leading slash in a later part does not restart the path, and empty parts add nothing. ".."
  // cannot climb above the root, so "/", "..", "x" gives "/x", but a relative path keeps what is
  // left over: "a", "..", ".." gives "..".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(joinPath(c.parts), c.want);
  }
}

TEST(VMPathsTest, EveryGuestFileLiesDirectlyInItsOwnDirectory) {
  for (std::string name : {"vm1", "web-01", "kn\xc3\xa4k", "a b"}) {
    SCOPED_TRACE(name);
    const std::string dir = vmDir(name);
    // The name goes into the path byte for byte, also with a space or UTF-8 in it.
    EXPECT_EQ(dir, std::string(vmsDir) + "/" + name);
    std::set<std::string> seen;
    for (const std::string& path :
         {pidFile(name), diskPath(name), seedISOPath(name), vmPubKeyPath(name), vmIPPath(name),
          vmMACPath(name), osNamePath(name), vncPortPath(name)}) {
      // ASSERT, because the substr below is only meaningful when the path begins with the
      // directory and a slash.
      ASSERT_EQ(path.rfind(dir + "/", 0), 0U) << path;
      std::string base = path.substr(dir.size() + 1);
      EXPECT_EQ(base.find('/'), std::string::npos) << path;
      EXPECT_TRUE(seen.insert(base).second) << "two files share " << base;
    }
  }
  // The names the guest's files keep across versions: stored guests rely on them.
  EXPECT_EQ(diskPath("g").substr(vmDir("g").size()), "/disk.qcow2");
  EXPECT_EQ(pidFile("g").substr(vmDir("g").size()), "/vm.pid");
}

TEST(OSImagesTest, CatalogueHoldsExactlyTheFourSystems) {
  ASSERT_EQ(osImages.size(), 4u);
  struct Case {
    std::string key, file, host;
  } cases[] = {
      {"ubuntu", "ubuntu-24.04.qcow2", "https://cloud-images.ubuntu.com/"},
      {"debian", "debian-13.qcow2", "https://cloud.debian.org/"},
      {"fedora", "fedora-43.qcow2", "https://download.fedoraproject.org/"},
      {"alpine", "alpine-3.22.qcow2", "https://dl-cdn.alpinelinux.org/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    OSImage e = lookupOS(c.key);
    EXPECT_EQ(e.Name, c.key);
    EXPECT_EQ(e.User, c.key);
    EXPECT_EQ(e.Filename, c.file);
    EXPECT_EQ(e.URL.rfind(c.host, 0), 0u) << e.URL;
    EXPECT_EQ(imagePath(c.key), "/var/lib/stavra/images/" + c.file);
  }
  // The whole address is pinned here, dated build included, so a move to another Debian build has
  // to change this text too.
  EXPECT_EQ(lookupOS("debian").URL,
            "https://cloud.debian.org/images/cloud/trixie/20251117-2299/"
            "debian-13-generic-amd64-20251117-2299.qcow2");
  // Keys match exactly, case and blanks included. An unknown key gives an entry with empty fields
  // and no error, so a caller has to check for that.
  for (std::string key : {"Debian", "debian ", "", "arch"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(isCatalogueKey(key));
    OSImage e = lookupOS(key);
    EXPECT_TRUE(e.Name.empty() && e.URL.empty() && e.Filename.empty() && e.User.empty());
  }
}

}  // namespace
}  // namespace korvel
