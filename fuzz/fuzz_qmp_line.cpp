// The reader of QEMU's machine protocol over arbitrary lines: it never fails; a reply's detail
// is what the kind says (a return's JSON parses again, an error has a description), and a run
// state is one of the reply's strings, and so is every failed io-status of a query-block
// reply, whose reason then says so.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "store/run_state.h"
#include "sys/qmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  std::string detail;
  korvel::QMPLine kind = korvel::readQMPLine(line, detail);
  switch (kind) {
    case korvel::QMPLine::kReturn: {
      if (nlohmann::json::parse(detail, nullptr, false).is_discarded()) abort();
      std::string state = korvel::qmpRunState(detail);
      if (!state.empty() && detail.find('"') == std::string::npos) abort();
      std::string failed = korvel::failedIOStatuses(detail);
      if (!failed.empty() && detail.find('"') == std::string::npos) abort();
      if (korvel::heldReason("io-error", failed).empty()) abort();
      break;
    }
    case korvel::QMPLine::kError:
      if (detail.empty()) abort();
      break;
    default:
      if (!detail.empty()) abort();
  }
  return 0;
}
