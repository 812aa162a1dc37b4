// Widths are measured in bytes but cells are padded in code points, so a column holding a
// multibyte character comes out wider than its longest entry; every line of the frame still
// lines up because each cell and each border segment of a column spans the same count.
#include "report/box_table.h"

#include <algorithm>
#include <cstdio>

#include "sys/unicode.h"

namespace korvel {

namespace {

void appendBorder(std::string& out, const std::vector<size_t>& widths, const char* left,
                  const char* middle, const char* right) {
  out += left;
  for (size_t i = 0; i < widths.size(); ++i) {
    for (size_t k = 0; k < widths[i] + 2; ++k) out += "─";
    out += i + 1 < widths.size() ? middle : right;
  }
  out += '\n';
}

void appendCells(std::string& out, const std::vector<size_t>& widths,
                 const std::vector<std::string>& cells) {
  out += "│";
  for (size_t i = 0; i < cells.size(); ++i) {
    out += ' ';
    out += cells[i];
    size_t length = codePointCount(cells[i]);
    if (length < widths[i]) out.append(widths[i] - length, ' ');
    out += " │";
  }
  out += '\n';
}

}  // namespace

std::string boxTableText(const std::vector<std::string>& headers,
                         const std::vector<std::vector<std::string>>& rows) {
  // Deliberate, and kept so: a column is as wide as its longest cell in bytes, while a cell is
  // filled up counting code points. A column with multi-byte characters is therefore wider than
  // its text needs, but the frame still lines up (every cell spans the column's width in code
  // points). A listing must stay byte for byte what it has always been for those who read it
  // with scripts, so do not "fix" this.
  std::vector<size_t> widths;
  for (const std::string& h : headers) widths.push_back(h.size());
  for (const auto& row : rows) {
    for (size_t i = 0; i < widths.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string out;
  appendBorder(out, widths, "┌", "┬", "┐");
  appendCells(out, widths, headers);
  appendBorder(out, widths, "├", "┼", "┤");
  for (const auto& row : rows) appendCells(out, widths, row);
  appendBorder(out, widths, "└", "┴", "┘");
  return out;
}

void renderBoxTable(const std::vector<std::string>& headers,
                    const std::vector<std::vector<std::string>>& rows) {
  std::string table = boxTableText(headers, rows);
  std::fwrite(table.data(), 1, table.size(), stdout);
}

}  // namespace korvel
