#include "commands/snapshot.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

// A tag reaches qemu-img as a word of its own: never an option, never an id.
TEST(SnapshotTagTest, AcceptsNamesAndRefusesOptionsAndIds) {
  for (const char* tag :
       {"before-upgrade", "20261220T140500Z", "v1.2", "a", "2026-12-20", "x:y+z"}) {
    SCOPED_TRACE(tag);
    EXPECT_TRUE(isValidSnapshotTag(tag));
  }
  for (const char* tag : {"", "12", "-c", ".x", "a b", "a/b", "tag;rm", "é",
                          "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
    SCOPED_TRACE(tag);
    EXPECT_FALSE(isValidSnapshotTag(tag));
  }
}

}  // namespace
}  // namespace korvel
