#include "sys/json.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel {
namespace {

TEST(JsonTest, WritesMembersInTheirOrderWithTwoSpaceIndents) {
  Json doc = Json::object({{"schema", 1}, {"b", "x"}, {"a", Json()}});
  doc["list"].push_back(Json(uint64_t{1} << 40));
  doc["list"].push_back(true);
  doc["list"].push_back(-3);
  doc["empty"] = Json::array();
  doc["b"] = "y";  // replaced where it stands
  EXPECT_EQ(
      doc.dump(),
      "{\n  \"schema\": 1,\n  \"b\": \"y\",\n  \"a\": null,\n  \"list\": [\n    1099511627776,\n"
      "    true,\n    -3\n  ],\n  \"empty\": []\n}");
  EXPECT_EQ(Json::object({{"execute", "cont"}}).dump(-1), "{\"execute\":\"cont\"}");
  // Bytes that are not UTF-8 become U+FFFD, so the text is always JSON.
  EXPECT_EQ(Json(std::string("a\xff")).dump(-1), "\"a\xef\xbf\xbd\"");
}

// The writer walks the value itself, without the library's tree: every layout and every kind
// of string and number must come out as the library writes it, which the views' readers rely
// on.
TEST(JsonTest, WritesAsTheLibraryWrites) {
  Json doc = Json::object({{"empty object", Json::object()},
                           {"empty list", Json::array()},
                           {"int", Json(int64_t{-9223372036854775807} - 1)},
                           {"uint", Json(uint64_t{18446744073709551615u})},
                           {"zero", 0},
                           {"bools", Json::array({true, false, Json()})}});
  for (double d : {0.1, 1.0, 1e20, 1e-7, -0.0, 123456.789, 2.5e300}) doc["doubles"].push_back(d);
  for (const char* text : {"plain", "", "quote \" and \\ backslash", "tab\tnew\nline\r\b\f",
                           "\x01\x1f\x7f", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                           "bad \xff \xe2\x28\xa1 \xc3", "\xed\xa0\x80"}) {
    doc["strings"].push_back(text);
    doc[std::string("key ") + text] = text;
  }
  doc["nested"] = Json::object({{"a", Json::array({Json::object({{"b", Json::array()}})})}});
  doc["nested"]["a"].push_back(Json::array({1, Json::array({2})}));
  for (int indent : {-1, 2, 0, 4}) {
    SCOPED_TRACE(indent);
    std::optional<Json> back = parseJson(doc.dump(-1));
    ASSERT_TRUE(back.has_value());
    // The library's own text of the same value, read back from ours.
    EXPECT_EQ(doc.dump(indent), libraryDump(*back, indent));
  }
}

TEST(JsonTest, ReadsWhatToolsAnswerAndRefusesTheRest) {
  std::optional<Json> v = parseJson(R"({"return": [{"io-status": "nospace"}], "n": 7, "f": 1.5})");
  ASSERT_TRUE(v.has_value());
  ASSERT_NE(v->find("return"), nullptr);
  EXPECT_EQ(v->find("return")->elements().at(0).find("io-status")->string(), "nospace");
  EXPECT_TRUE(v->find("n")->isUnsigned());
  EXPECT_EQ(v->find("n")->unsignedValue(), 7U);
  EXPECT_FALSE(v->find("f")->isUnsigned());
  EXPECT_EQ(v->find("missing"), nullptr);
  EXPECT_EQ(v->find("return")->find("io-status"), nullptr);  // not an object
  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "nul", "\"\\x\""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseJson(bad).has_value());
  }
  // Nesting past 64 levels is refused, not followed.
  EXPECT_TRUE(parseJson(std::string(60, '[') + std::string(60, ']')).has_value());
  EXPECT_FALSE(parseJson(std::string(100000, '[') + std::string(100000, ']')).has_value());
}

}  // namespace
}  // namespace korvel
