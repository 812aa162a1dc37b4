#include "sys/json_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel {
namespace {

// Writes `v` through the writer, member by member, as a view walking its items would.
void walk(const Json& v, JsonWriter& w) {
  if (v.isObject()) {
    w.beginObject();
    for (const Json::Member& m : v.members()) {
      w.key(m.first);
      walk(m.second, w);
    }
    w.endObject();
  } else if (v.isArray()) {
    w.beginArray();
    for (const Json& e : v.elements()) walk(e, w);
    w.endArray();
  } else {
    w.value(v);
  }
}

// Whatever the writer is given, and however it is cut into pieces, the text is the one the
// tree's dump writes: a view written as it goes reads back exactly as it did when built whole.
TEST(JsonWriterTest, WritesWhatTheTreeWrites) {
  Json doc = Json::object({{"schema", 1},
                           {"empty object", Json::object()},
                           {"empty list", Json::array()},
                           {"text", "caf\xc3\xa9 \xff \"q\""}});
  for (int i = 0; i < 3; ++i) {
    Json item = Json::object({{"name", "guest " + std::to_string(i)},
                              {"pid", Json()},
                              {"ok", i % 2 == 0},
                              {"n", uint64_t{1} << 63}});
    item["nested"] = Json::object({{"list", Json::array({-1, Json::array()})}});
    doc["guests"].push_back(item);
  }
  std::string out;
  JsonWriter w(out);
  walk(doc, w);
  EXPECT_EQ(out, doc.dump());

  // The same, with typed values, and the text taken away after each guest.
  std::string all;
  out.clear();
  w.beginObject();
  w.member("schema", 1);
  w.key("empty object");
  w.beginObject();
  w.endObject();
  w.key("empty list");
  w.beginArray();
  w.endArray();
  w.member("text", std::string("caf\xc3\xa9 \xff \"q\""));
  w.key("guests");
  w.beginArray();
  for (int i = 0; i < 3; ++i) {
    w.beginObject();
    w.member("name", "guest " + std::to_string(i));
    w.member("pid", std::optional<long long>());
    w.member("ok", i % 2 == 0);
    w.member("n", uint64_t{1} << 63);
    w.member("nested", Json::object({{"list", Json::array({-1, Json::array()})}}));
    w.endObject();
    all += out;
    out.clear();
  }
  w.endArray();
  w.endObject();
  all += out;
  EXPECT_EQ(all, doc.dump());
}

}  // namespace
}  // namespace korvel
