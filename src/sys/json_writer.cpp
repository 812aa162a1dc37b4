/*
 * Puts JSON text straight onto the caller's string. `empty_` holds a flag for each open object or
 * array, and its size is the depth used for the indent. Each value passes through beforeValue,
 * which writes the comma and line break it needs, unless key has just written them and set
 * `afterKey_`. key, endObject and endArray need an open level, because they read `empty_.back()`.
 */
#include "sys/json_writer.h"

#include <charconv>

namespace korvel {

// A line break and the indent of `depth` levels, after a comma unless `first`: one append
// at the depths the views use. On one line, the comma alone.
void JsonWriter::newline(size_t depth, bool first) {
  if (indent_ < 0) {
    if (!first) out_ += ',';
    return;
  }
  static constexpr std::string_view kBreak = ",\n                                ";
  const size_t width = static_cast<size_t>(indent_) * depth;
  // With an indent of 2 at depth 3 the width is 6: 8 characters are copied from the comma on, or 7
  // from the line feed on when `first`.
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
  if (empty_.empty()) return;
  newline(empty_.size(), empty_.back() != 0);
  empty_.back() = 0;
}

void JsonWriter::key(std::string_view name) {
  newline(empty_.size(), empty_.back() != 0);
  empty_.back() = 0;
  dumpString(name, out_);
  out_.append(indent_ < 0 ? ":" : ": ");
  afterKey_ = true;
}

void JsonWriter::beginObject() {
  beforeValue();
  out_ += '{';
  empty_.push_back(1);
}

void JsonWriter::beginArray() {
  beforeValue();
  out_ += '[';
  empty_.push_back(1);
}

void JsonWriter::endObject() {
  bool empty = empty_.back() != 0;
  empty_.pop_back();
  // The level is popped already, so the brace lines up with the line that opened it; an empty
  // object stays "{}".
  if (!empty) newline(empty_.size(), true);
  out_ += '}';
}

void JsonWriter::endArray() {
  bool empty = empty_.back() != 0;
  empty_.pop_back();
  if (!empty) newline(empty_.size(), true);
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
  // An int64_t needs at most 20 characters with its sign, so to_chars cannot run out of room.
  char digits[24];
  number(std::string_view(digits, std::to_chars(digits, digits + sizeof digits, v).ptr - digits));
}

void JsonWriter::value(uint64_t v) {
  char digits[24];
  number(std::string_view(digits, std::to_chars(digits, digits + sizeof digits, v).ptr - digits));
}

void JsonWriter::number(std::string_view text) {
  beforeValue();
  out_ += text;
}

void JsonWriter::value(std::string_view v) {
  beforeValue();
  dumpString(v, out_);
}

}  // namespace korvel
