#pragma once

#include <string>
#include <vector>

namespace korvel {

/// The table of `headers` and `rows` in a box-drawing frame; column widths are counted in bytes
/// and cells filled up in code points. Every row has one cell per header.
std::string boxTableText(const std::vector<std::string>& headers,
                         const std::vector<std::vector<std::string>>& rows);

/// Writes boxTableText(headers, rows) to standard output.
void renderBoxTable(const std::vector<std::string>& headers,
                    const std::vector<std::vector<std::string>>& rows);

}  // namespace korvel
