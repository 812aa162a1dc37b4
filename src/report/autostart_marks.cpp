#include "report/autostart_marks.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "report/box_table.h"

namespace korvel {

void showAutostartMarks(const std::vector<MarkedGuest>& marked, bool asJSON) {
  if (asJSON) {
    using json = nlohmann::ordered_json;
    json list = json::array();
    for (const MarkedGuest& m : marked) {
      list.push_back({{"name", m.name},
                      {"order", m.readable ? json(m.mark.order) : json(nullptr)},
                      {"delay", m.readable ? json(m.mark.delay) : json(nullptr)}});
    }
    json doc = {{"schema", 1}, {"marks", std::move(list)}};
    std::printf("%s\n", doc.dump(2, ' ', false, json::error_handler_t::replace).c_str());
    return;
  }
  if (marked.empty()) {
    std::printf("No VMs are marked for autostart.\n");
    return;
  }
  std::vector<std::vector<std::string>> rows;
  for (const MarkedGuest& m : marked) {
    rows.push_back({m.name, m.readable ? std::to_string(m.mark.order) : "?",
                    m.readable ? std::to_string(m.mark.delay) + " s" : "?"});
  }
  renderBoxTable({"NAME", "ORDER", "DELAY"}, rows);
}

}  // namespace korvel
