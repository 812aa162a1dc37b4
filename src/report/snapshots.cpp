/*
 * Shows a snapshot list the caller has already read, either as one JSON document or as a table.
 * The JSON branch returns first, so a guest without snapshots still gives a document with an empty
 * array, not the sentence.
 */
#include "report/snapshots.h"

#include <cstdio>
#include <ctime>

#include "report/box_table.h"
#include "report/info.h"
#include "sys/json.h"

namespace korvel {

namespace {

// A disk size as the list shows it: whole GiB, else MiB.
std::string sizeText(uint64_t bytes) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  if (bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  // Adding half a MiB before dividing rounds to the nearest: 1.5 GiB gives "1536 MiB", and
  // anything from 1 byte to just under 512 KiB gives "0 MiB".
  return std::to_string((bytes + kMiB / 2) / kMiB) + " MiB";
}

}  // namespace

void showSnapshots(const std::string& name, const std::vector<Qcow2Snapshot>& snapshots,
                   bool asJSON) {
  if (asJSON) {
    Json list = Json::array();
    for (const Qcow2Snapshot& s : snapshots) {
      list.push_back(Json::object({{"tag", s.name},
                                   {"date", utcTime(static_cast<time_t>(s.dateSeconds))},
                                   {"disk_size", Json(s.diskSize)}}));
    }
    Json doc = Json::object({{"schema", 1}, {"name", name}, {"snapshots", std::move(list)}});
    std::printf("%s\n", doc.dump().c_str());
    return;
  }
  if (snapshots.empty()) {
    std::printf("No snapshots of VM %s.\n", name.c_str());
    return;
  }
  std::vector<std::vector<std::string>> rows;
  for (const Qcow2Snapshot& s : snapshots) {
    // Tests whether a size is present, not its value: a size of 0 shows as "0 GiB".
    rows.push_back({s.name, utcTime(static_cast<time_t>(s.dateSeconds)),
                    s.diskSize ? sizeText(*s.diskSize) : "-"});
  }
  renderBoxTable({"TAG", "DATE", "SIZE"}, rows);
}

}  // namespace korvel
