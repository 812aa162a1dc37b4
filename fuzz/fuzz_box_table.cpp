// renderBoxTable over random cells: every line has the same number of code points, and each
// column's bar stands exactly where the top border has its junction.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "report/box_table.h"
#include "sys/unicode.h"

namespace {

// The code points of a line, as separate strings (ill-formed bytes one each).
std::vector<std::string> units(std::string_view s) {
  std::vector<std::string> out;
  while (!s.empty()) {
    size_t n = korvel::decodeUTF8(s).length;
    out.emplace_back(s.substr(0, n));
    s.remove_prefix(n);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t columns = data[0] % 6 + 1;
  std::vector<std::string> cells(1);
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == '\n') continue;  // a cell never holds a line feed
    if (data[i] == 0) {
      cells.emplace_back();
    } else {
      cells.back() += static_cast<char>(data[i]);
    }
  }
  while (cells.size() % columns != 0) cells.emplace_back();
  auto cell = [&cells](size_t i) { return cells.begin() + static_cast<std::ptrdiff_t>(i); };
  std::vector<std::string> headers(cell(0), cell(columns));
  std::vector<std::vector<std::string>> rows;
  for (size_t i = columns; i < cells.size(); i += columns)
    rows.emplace_back(cell(i), cell(i + columns));
  std::string out = korvel::boxTableText(headers, rows);

  std::vector<std::vector<std::string>> lines;
  for (size_t start = 0; start < out.size();) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) abort();
    lines.push_back(units(std::string_view(out).substr(start, end - start)));
    start = end + 1;
  }
  if (lines.size() != rows.size() + 4) abort();
  std::vector<size_t> bars;
  for (size_t k = 0; k < lines[0].size(); ++k) {
    const std::string& u = lines[0][k];
    if (u == "┌" || u == "┬" || u == "┐") bars.push_back(k);
  }
  if (bars.size() != columns + 1) abort();
  for (size_t l = 0; l < lines.size(); ++l) {
    if (lines[l].size() != lines[0].size()) abort();
    bool border = l == 0 || l == 2 || l + 1 == lines.size();
    for (size_t b = 0; b < bars.size(); ++b) {
      const std::string& u = lines[l][bars[b]];
      if (!border && u != "│") abort();
      if (border && u == "─") abort();
    }
  }
  return 0;
}
