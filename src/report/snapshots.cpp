#include "report/snapshots.h"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "report/box_table.h"
#include "report/info.h"

namespace korvel {

namespace {

// A disk size as the list shows it: whole GiB, else MiB.
std::string sizeText(uint64_t bytes) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  if (bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  return std::to_string((bytes + kMiB / 2) / kMiB) + " MiB";
}

}  // namespace

void showSnapshots(const std::string& name, const std::vector<Qcow2Snapshot>& snapshots,
                   bool asJSON) {
  if (asJSON) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Qcow2Snapshot& s : snapshots) {
      list.push_back({{"tag", s.name},
                      {"date", utcTime(static_cast<time_t>(s.dateSeconds))},
                      {"disk_size", s.diskSize ? nlohmann::ordered_json(*s.diskSize)
                                               : nlohmann::ordered_json(nullptr)}});
    }
    nlohmann::ordered_json doc = {{"schema", 1}, {"name", name}, {"snapshots", std::move(list)}};
    std::printf("%s\n",
                doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
    return;
  }
  if (snapshots.empty()) {
    std::printf("No snapshots of VM %s.\n", name.c_str());
    return;
  }
  std::vector<std::vector<std::string>> rows;
  for (const Qcow2Snapshot& s : snapshots) {
    rows.push_back({s.name, utcTime(static_cast<time_t>(s.dateSeconds)),
                    s.diskSize ? sizeText(*s.diskSize) : "-"});
  }
  renderBoxTable({"TAG", "DATE", "SIZE"}, rows);
}

}  // namespace korvel
