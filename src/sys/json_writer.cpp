#include "sys/json_writer.h"

#include <charconv>

namespace korvel {

namespace {
constexpr size_t kIndent = 2;
}  // namespace

void JsonWriter::newline(size_t depth) {
  // A line break and the indent of the views' usual depths in one append.
  static constexpr std::string_view kBreak = "\n                                ";
  const size_t width = kIndent * depth;
  if (width < kBreak.size()) {
    out_.append(kBreak.data(), width + 1);
  } else {
    out_ += '\n';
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
  if (!level.empty) out_ += ',';
  level.empty = false;
  newline(levels_.size());
}

void JsonWriter::key(std::string_view name) {
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  newline(levels_.size());
  dumpString(name, out_);
  out_ += ": ";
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
  if (!empty) newline(levels_.size());
  out_ += '}';
}

void JsonWriter::endArray() {
  bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) newline(levels_.size());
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
