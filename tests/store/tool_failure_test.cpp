/*
 * Checks the line that explains why a tool could not be started, and how it is joined to a failure
 * message. Only a failed start gives a line: "true" and "false" both start, so neither adds one,
 * whatever its exit status.
 */
#include "store/tool_failure.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(ToolFailureTest, SaysWhichToolIsMissingAndItsPackage) {
  // One result serves all three names, since the tool's name is passed separately and decides the
  // package.
  RunResult missing = run({"qemu-img-not-installed-here"});
  EXPECT_EQ(startFailureLine(missing, "qemu-img"),
            "qemu-img: not found on PATH (Debian package qemu-utils)");
  EXPECT_EQ(startFailureLine(missing, "genisoimage"),
            "genisoimage: not found on PATH (Debian package genisoimage)");
  EXPECT_EQ(startFailureLine(missing, "qemu-system-x86_64"),
            "qemu-system-x86_64: not found on PATH (Debian package qemu-system-x86)");
  RunResult directory = run({"/"});
  // Only the beginning is compared, which leaves the system's error text open.
  EXPECT_EQ(startFailureLine(directory, "/").rfind("/: cannot run: ", 0), 0U);
  EXPECT_EQ(startFailureLine(run({"true"}), "true"), "");
  // The line comes after the message's own first line, whether or not that ended.
  EXPECT_EQ(withStartFailure("", missing, "qemu-img"),
            "\nqemu-img: not found on PATH (Debian package qemu-utils)");
  EXPECT_EQ(withStartFailure("disk resize failed:\n", missing, "qemu-img"),
            "disk resize failed:\nqemu-img: not found on PATH (Debian package qemu-utils)");
  EXPECT_EQ(withStartFailure("it failed", run({"false"}), "false"), "it failed");
}

}  // namespace
}  // namespace korvel
