/*
 * Checks how a guest's name becomes the name of its systemd scope unit.
 */
#include "store/guest_control.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

// As systemd-escape writes a unit-name component.
TEST(GuestControlTest, NamesTheScopeAsSystemdEscapesIt) {
  struct Case {
    const char* name;
    const char* unit;
  };
  // Escaping works byte by byte, so the two bytes of \xc3\xa9 give two escapes. A dot is escaped
  // only at the start of the name, and the dashes of the fixed prefix stay as they are.
  for (const Case& c :
       {Case{"web1", "korvel-se-web1.scope"}, Case{"db-2", "korvel-se-db\\x2d2.scope"},
        Case{"a.b", "korvel-se-a.b.scope"}, Case{".hidden", "korvel-se-\\x2ehidden.scope"},
        Case{"x y\\z", "korvel-se-x\\x20y\\x5cz.scope"},
        Case{"\xc3\xa9", "korvel-se-\\xc3\\xa9.scope"}, Case{"Up_9:1", "korvel-se-Up_9:1.scope"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(guestScopeName(c.name), c.unit);
  }
}

}  // namespace
}  // namespace korvel
