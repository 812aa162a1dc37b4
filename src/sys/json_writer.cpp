#include "sys/json_writer.h"

#include <charconv>

namespace korvel {

namespace {
constexpr size_t kIndent = 2;
}  // namespace

// A line break and the indent of `depth` levels, after a comma unless `first`: one append
// at the depths the views use.
void JsonWriter::newline(size_t depth, bool first) {
  static constexpr std::string_view kBreak = ",\n                                ";
  const size_t width = kIndent * depth;
  if (width + 2 <= kBreak.size()) {
    out_.append(kBreak.data() + (first ? 1 : 0), width + (first ? 1 : 2));
  } else {
    out_.append(first ? "\n" : ",\n");
    out_.append(width, ' ');
  }
}

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  newline(levels_.size(), level.empty);
  level.empty = false;
}

void JsonWriter::key(std::string_view name) {
  Level& level = levels_.back();
  newline(levels_.size(), level.empty);
  level.empty = false;
  dumpString(name, out_);
  out_.append(": ");
  afterKey_ = true;
}

void JsonWriter::beginObject() {
  beforeValue();
  out_ += '{';
  levels_.push_back({true, true});
}

void JsonWriter::beginArray() {
  beforeValue();
  out_ += '[';
  levels_.push_back({false, true});
}

void JsonWriter::endObject() {
  bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) newline(levels_.size(), true);
  out_ += '}';
}

void JsonWriter::endArray() {
  bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) newline(levels_.size(), true);
  out_ += ']';
}

void JsonWriter::value(std::nullptr_t) {
  beforeValue();
  out_ += "null";
}

void JsonWriter::value(bool v) {
  beforeValue();
  out_ += v ? "true" : "false";
}

void JsonWriter::value(int64_t v) {
  beforeValue();
  char digits[24];
  out_.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}

void JsonWriter::value(uint64_t v) {
  beforeValue();
  char digits[24];
  out_.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}

void JsonWriter::value(std::string_view v) {
  beforeValue();
  dumpString(v, out_);
}

void JsonWriter::value(const Json& v) {
  beforeValue();
  dumpValue(v, out_, static_cast<int>(kIndent), static_cast<int>(levels_.size()));
}

}  // namespace korvel
