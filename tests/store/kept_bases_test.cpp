#include "store/kept_bases.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel {
namespace {

// The kept name carries the digest, and only such names count as kept bases: prune removes
// nothing else, so a catalogue file or a stray file must never read as one.
TEST(KeptBases, NamesCarryTheDigestAndOnlyTheyCount) {
  const std::string digest = "0123456789abcdef0123";
  EXPECT_EQ(keptBaseName("debian-13.qcow2", digest), "debian-13@0123456789ab.qcow2");
  EXPECT_EQ(keptBaseName("ubuntu-24.04.qcow2", digest), "ubuntu-24.04@0123456789ab.qcow2");
  struct Case {
    std::string name, os;
  } cases[] = {
      {"debian-13@0123456789ab.qcow2", "debian"},
      {"ubuntu-24.04@ffffffffffff.qcow2", "ubuntu"},
      {"debian-13.qcow2", ""},
      {"debian-13.qcow2.sha512", ""},
      {"debian-13@0123456789ab.qcow2.sha512", ""},
      {"debian-13@0123456789AB.qcow2", ""},
      {"debian-13@0123456789a.qcow2", ""},
      {"debian-13@0123456789abc.qcow2", ""},
      {"debian-12@0123456789ab.qcow2", ""},
      {".debian-13.qcow2.part-abc123", ""},
      {"debian-13@../../etc.qcow2", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(keptBaseOS(c.name), c.os) << c.name;
}

}  // namespace
}  // namespace korvel
