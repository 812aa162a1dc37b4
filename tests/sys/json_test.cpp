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
