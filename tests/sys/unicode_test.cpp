#include "sys/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel {
namespace {

// Every character with the Unicode White_Space property, as UTF-8.
const char* const kWhiteSpace[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82",
    "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88",
    "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f",
    "\xe3\x80\x80",
};

TEST(TrimTest, RemovesEveryWhiteSpaceCharacterAtBothEnds) {
  for (const char* ws : kWhiteSpace) {
    SCOPED_TRACE(testing::PrintToString(std::string(ws)));
    std::string s = std::string(ws) + ws + "a" + ws + "b" + ws;
    EXPECT_EQ(trimWhiteSpace(s), std::string("a") + ws + "b");
  }
}

TEST(TrimTest, KeepsCharactersThatAreNotWhiteSpace) {
  // Near neighbours of white space: zero width space, word joiner, BOM, U+180E, NUL.
  const std::string kKept[] = {"\xe2\x80\x8b", "\xe2\x81\xa0", "\xef\xbb\xbf", "\xe1\xa0\x8e",
                               std::string("\0", 1)};
  for (const std::string& s : kKept) {
    SCOPED_TRACE(testing::PrintToString(s));
    EXPECT_EQ(trimWhiteSpace(" " + s + " "), s);
  }
}

TEST(TrimTest, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  192.168.86.20\r\n", "192.168.86.20"},
      {"-\n", "-"},
      {"a  b", "a  b"},
      // Invalid UTF-8 ends the trimming like any other character.
      {" \xff ", "\xff"},
      {"\xc2 x", "\xc2 x"},                // lead byte followed by a space
      {" \xa0", "\xa0"},                   // lone continuation byte, not NBSP
      {"x\xe2\x80", "x\xe2\x80"},          // truncated U+2028 at the end
      {"\xe2\x80\xa8x\xe2\x80\xa8", "x"},  // the whole U+2028 is trimmed
      {"\xc0\xa0x", "\xc0\xa0x"},          // overlong space is not white space
      {"\xed\xa0\x80 ", "\xed\xa0\x80"},   // surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(trimWhiteSpace(c.in), c.out);
  }
}

TEST(CodePointCountTest, CountsInvalidBytesOneEach) {
  EXPECT_EQ(codePointCount(""), 0u);
  EXPECT_EQ(codePointCount("abc"), 3u);
  EXPECT_EQ(codePointCount("caf\xc3\xa9"), 4u);
  EXPECT_EQ(codePointCount("\xf0\x9f\x98\x80"), 1u);
  EXPECT_EQ(codePointCount("\xff\xfe"), 2u);
  EXPECT_EQ(codePointCount("\xe2\x80"), 2u);
}

}  // namespace
}  // namespace korvel
