/*
 * Decides whether downloaded bytes may be kept as a base image. The judging functions return a
 * reason as text, with "" for acceptance, and refuse puts it after the caller's prefix and ends
 * the call. checkImageHeader has to pass before checkImageWithQemuImg runs, since the tools may
 * only open a file whose header names no other.
 */
#include "store/image_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "store/qcow2.h"
#include "store/tool_failure.h"
#include "sys/fatal_error.h"
#include "sys/json.h"
#include "sys/run.h"
#include "sys/time_scale.h"

namespace korvel {

namespace {

// The first lines of a tool's complaint; a cut image gives one line per missing cluster.
std::string firstLines(const std::string& said, int count) {
  // With count 3, "a\nb\nc\nd" stops at the third newline, index 5, and gives "a\nb\nc\n...";
  // "a\nb\nc\n" has nothing after that newline and comes back whole.
  size_t at = 0;
  for (int lines = 0; lines < count && at != std::string::npos; ++lines) {
    at = said.find('\n', at == 0 ? 0 : at + 1);
  }
  if (at != std::string::npos && at + 1 < said.size()) return said.substr(0, at) + "\n...";
  return said;
}

// Speaks only of a run that hit its time bound; other failures give "" and are left to the
// succeeded() tests.
std::string toolFailure(const RunResult& result, const std::string& what) {
  if (result.timedOut) {
    return "qemu-img " + what + " did not finish within " +
           std::to_string(kImageToolLimit.count()) + " seconds and was ended";
  }
  return "";
}

[[noreturn]] void refuse(const std::string& refusal, const std::string& why) {
  fatal(refusal + why);
}

}  // namespace

std::string imageInfoRefusal(const std::string& json) {
  std::optional<Json> parsed = parseJson(json);
  if (!parsed || !parsed->isObject()) return "qemu-img info gave no description of it";
  const Json& info = *parsed;
  const Json* format = info.find("format");
  if (format == nullptr || !format->isString() || format->string() != "qcow2") {
    return "its format is not qcow2";
  }
  if (info.find("backing-filename") != nullptr || info.find("full-backing-filename") != nullptr ||
      info.find("backing-filename-format") != nullptr) {
    return "its header names a backing file";
  }
  const Json* specific = info.find("format-specific");
  const Json* data = specific != nullptr ? specific->find("data") : nullptr;
  if (data != nullptr && data->find("data-file") != nullptr)
    return "it names an external data file";
  const Json* encrypted = info.find("encrypted");
  // A missing key passes, but a value other than a plain false is refused, whatever its type.
  if (encrypted != nullptr && !(encrypted->isBool() && !encrypted->boolean())) {
    return "it is encrypted";
  }
  const Json* size = info.find("virtual-size");
  if (size == nullptr || !size->isUnsigned()) return "qemu-img info gives no size";
  return "";
}

void checkImageHeader(const std::string& refusal, const std::string& partPath, int partFd) {
  char head[kQcow2HeaderBytes];
  ssize_t got = ::pread(partFd, head, sizeof head, 0);
  struct stat st {};
  // Tested before fstat, which could overwrite the errno pread left. A short read is no error:
  // only the bytes got are passed on, and qcow2HeaderRefusal judges their number.
  if (got < 0) fatalSys("read", partPath);
  if (::fstat(partFd, &st) != 0) fatalSys("stat", partPath);
  std::string why = qcow2HeaderRefusal(std::string_view(head, static_cast<size_t>(got)),
                                       static_cast<uint64_t>(st.st_size));
  if (!why.empty()) refuse(refusal, why);
}

std::string downloadRefusal(const std::string& url) {
  return "download " + url + ": nothing was cached, the answer is not a plain, whole qcow2 image: ";
}

void checkImageWithQemuImg(const std::string& refusal, const std::string& partPath) {
  // The lambda hides the function of the same name, so the call inside needs korvel:: to reach it.
  // It does not return, so each test below may rely on those above it.
  auto refuse = [&refusal](const std::string& why) { korvel::refuse(refusal, why); };

  // The header names no other file, so neither tool opens one and the two may run at once.
  std::vector<RunResult> both =
      runTogether({{"qemu-img", "info", "--output=json", "-f", "qcow2", partPath},
                   {"qemu-img", "check", "-q", "-f", "qcow2", partPath}},
                  scaledBoundSeconds(kImageToolLimit));
  const RunResult& info = both[0];
  const RunResult& check = both[1];
  if (!info.started) refuse(withStartFailure("it cannot be checked", info, "qemu-img"));
  if (std::string late = toolFailure(info, "info"); !late.empty()) refuse(late);
  if (!info.succeeded()) refuse("qemu-img cannot read it:\n" + firstLines(info.output, 3));
  // Asked before parsing, because a cut description would otherwise be refused as no description
  // at all. The shift turns bytes into MiB.
  if (info.outputCut) {
    refuse("qemu-img info describes it in more than " + std::to_string(kRunOutputLimit >> 20) +
           " MiB");
  }
  // Both runs are over by now; info's reasons come first, so an encrypted image is called that and
  // not damaged.
  if (std::string judged = imageInfoRefusal(info.output); !judged.empty()) refuse(judged);
  if (std::string late = toolFailure(check, "check"); !late.empty()) refuse(late);
  if (!check.succeeded()) {
    refuse("qemu-img check finds it damaged or incomplete:\n" + firstLines(check.output, 3));
  }
}

}  // namespace korvel
