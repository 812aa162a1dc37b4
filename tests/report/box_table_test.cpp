/*
 * Pins down the text that boxTableText draws from headers and rows. Three tests compare whole
 * outputs with literals, which fixes borders, padding and the closing line feed; the fourth counts
 * code points to show that lines still align when cells hold multi-byte or malformed text.
 */
#include "report/box_table.h"

#include <gtest/gtest.h>

#include "sys/unicode.h"

namespace korvel {
namespace {

const std::vector<std::string> kHeaders = {"NAME", "STATE", "OS", "IP", "VNC", "BRIDGE"};

TEST(BoxTableTest, DrawsTheGuestTableByteForByte) {
  std::vector<std::vector<std::string>> rows = {
      {"db", "stopped", "debian", "192.168.86.21", "0.0.0.0:35001", "br0"},
      {"web", "running", "ubuntu", "192.168.86.20", "0.0.0.0:40123", "br0"},
      {"x", "stopped", "-", "-", "-", "br0"},
  };
  EXPECT_EQ(boxTableText(kHeaders, rows),
            "┌──────┬─────────┬────────┬───────────────┬───────────────┬────────┐\n"
            "│ NAME │ STATE   │ OS     │ IP            │ VNC           │ BRIDGE │\n"
            "├──────┼─────────┼────────┼───────────────┼───────────────┼────────┤\n"
            "│ db   │ stopped │ debian │ 192.168.86.21 │ 0.0.0.0:35001 │ br0    │\n"
            "│ web  │ running │ ubuntu │ 192.168.86.20 │ 0.0.0.0:40123 │ br0    │\n"
            "│ x    │ stopped │ -      │ -             │ -             │ br0    │\n"
            "└──────┴─────────┴────────┴───────────────┴───────────────┴────────┘\n");
}

TEST(BoxTableTest, WidthsInBytesFillingInCodePoints) {
  // "knäk" is five bytes and four characters: the column is five characters wide.
  std::string out = boxTableText({"NAME"}, {{"knäk"}, {"ab"}});
  EXPECT_EQ(out,
            "┌───────┐\n"
            "│ NAME  │\n"
            "├───────┤\n"
            "│ knäk  │\n"
            "│ ab    │\n"
            "└───────┘\n");
}

TEST(BoxTableTest, NoRowsGivesHeaderOnly) {
  // Without rows the headers alone set the widths, and the separator is followed directly by the
  // bottom border.
  EXPECT_EQ(boxTableText({"A", "BB"}, {}),
            "┌───┬────┐\n"
            "│ A │ BB │\n"
            "├───┼────┤\n"
            "└───┴────┘\n");
}

TEST(BoxTableTest, EveryLineHasTheSameLengthInCodePoints) {
  // Two euro signs are six bytes but two code points, and 0xff is not valid UTF-8, so bytes and
  // characters differ within one row.
  std::string out = boxTableText({"N", "X"}, {{"\xe2\x82\xac\xe2\x82\xac", "\xff"}, {"", "a"}});
  size_t width = 0;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    size_t n = codePointCount(std::string_view(out).substr(start, end - start));
    // The first line sets the width that the later lines must match.
    if (width == 0) width = n;
    EXPECT_EQ(n, width) << out.substr(start, end - start);
    start = end + 1;
  }
}

}  // namespace
}  // namespace korvel
