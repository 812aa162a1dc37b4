/*
 * Checks the sentence given for a held guest, and the picking of failed disk statuses out of a
 * query-block reply. What the second yields has the form the first takes as its second argument:
 * "nospace" read from the JSON leads to the wording about the full disk.
 */
#include "store/run_state.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel {
namespace {

TEST(RunStateTest, SaysWhyAGuestIsHeld) {
  struct Case {
    const char* status;
    const char* io;
    std::string reason;
  };
  const Case cases[] = {
      {"running", "", ""},
      {"", "", ""},
      {"io-error", "nospace",
       "a disk write failed: no space left on the host's disk; free some, then resume it"},
      {"io-error", "failed", "a disk write failed (failed)"},
      {"io-error", "", "a disk write failed"},
      {"paused", "", "paused through QEMU's control socket"},
      {"guest-panicked", "", "the guest's kernel panicked"},
      {"inmigrate", "", "QEMU holds it in state inmigrate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(heldReason(c.status, c.io), c.reason);
    // The two functions must agree: a status is held exactly when it has a reason, so "running"
    // and the empty status expect false.
    EXPECT_EQ(isHeldStatus(c.status), !c.reason.empty());
  }
}

TEST(RunStateTest, ReadsTheFailedDisksOfQueryBlock) {
  EXPECT_EQ(failedIOStatuses(R"([{"device":"","io-status":"ok"},)"
                             R"({"device":"","io-status":"nospace"},{"device":"x"}])"),
            "nospace");
  EXPECT_EQ(failedIOStatuses(R"([{"io-status":"failed"},{"io-status":"nospace"}])"),
            "failed, nospace");
  for (const char* none : {"[]", "{}", "", "[1, \"x\", {\"io-status\": 3}]", "not json"}) {
    SCOPED_TRACE(none);
    EXPECT_EQ(failedIOStatuses(none), "");
  }
}

}  // namespace
}  // namespace korvel
