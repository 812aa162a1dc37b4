/*
 * Turns the errno of a tool that did not start into one readable line, and appends that line to a
 * failure message when there is something to say.
 */
#include "store/tool_failure.h"

#include <cerrno>
#include <cstring>

namespace korvel {

namespace {

struct ToolPackage {
  const char* tool;
  const char* package;
};
constexpr ToolPackage kPackages[] = {
    {"qemu-img", "qemu-utils"},
    {"qemu-system-x86_64", "qemu-system-x86"},
    {"genisoimage", "genisoimage"},
    {"kill", "procps"},
    {"ssh", "openssh-client"},
    {"scp", "openssh-client"},
    {"gpgv", "gpgv"},
};

}  // namespace

std::string startFailureLine(const RunResult& result, const std::string& tool) {
  if (result.started) return "";
  // Only ENOENT gets the package hint: with any other error, installing the package may not help.
  if (result.startErrno != ENOENT)
    return tool + ": cannot run: " + std::strerror(result.startErrno);
  std::string line = tool + ": not found on PATH";
  for (const ToolPackage& p : kPackages) {
    // The name must match whole, so a tool missing from the table gets the line without a hint.
    if (tool == p.tool) line += std::string(" (Debian package ") + p.package + ")";
  }
  return line;
}

std::string withStartFailure(const std::string& message, const RunResult& result,
                             const std::string& tool) {
  if (result.started) return message;
  // Both "x" and "x\n" give "x\n" plus the line, with no blank line between.
  bool lineEnded = !message.empty() && message.back() == '\n';
  return message + (lineEnded ? "" : "\n") + startFailureLine(result, tool);
}

}  // namespace korvel
