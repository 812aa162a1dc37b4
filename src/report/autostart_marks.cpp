/*
 * Prints the marks in the order they come in, as one JSON document or as a box table; JSON returns
 * before the empty check, so no marks gives an empty array there, not the sentence.
 */
#include "report/autostart_marks.h"

#include <cstdio>
#include <string>

#include "report/box_table.h"
#include "sys/json.h"

namespace korvel {

void showAutostartMarks(const std::vector<MarkedGuest>& marked, bool asJSON) {
  if (asJSON) {
    Json list = Json::array();
    for (const MarkedGuest& m : marked) {
      // A mark that cannot be read keeps its guest in the list, with null for both numbers.
      list.push_back(Json::object({{"name", m.name},
                                   {"order", m.readable ? Json(m.mark.order) : Json()},
                                   {"delay", m.readable ? Json(m.mark.delay) : Json()}}));
    }
    Json doc = Json::object({{"schema", 1}, {"marks", std::move(list)}});
    std::printf("%s\n", doc.dump().c_str());
    return;
  }
  if (marked.empty()) {
    std::printf("No VMs are marked for autostart.\n");
    return;
  }
  std::vector<std::vector<std::string>> rows;
  for (const MarkedGuest& m : marked) {
    // The unit is for the table alone: a delay of 30 shows as "30 s".
    rows.push_back({m.name, m.readable ? std::to_string(m.mark.order) : "?",
                    m.readable ? std::to_string(m.mark.delay) + " s" : "?"});
  }
  renderBoxTable({"NAME", "ORDER", "DELAY"}, rows);
}

}  // namespace korvel
