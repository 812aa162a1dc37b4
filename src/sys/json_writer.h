#pragma once

// JSON written as it is made, in the JSON library's layout (two-space indents and ": " after a
// key unless told otherwise): for a view of many items, which then needs no tree of them, only
// its text so far. Json::dump writes its tree through it too, so the layout lives here alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/json.h"

namespace korvel {

class JsonWriter {
 public:
  /// Writes into `out`, which the caller may empty between two items; `indent` spaces a level,
  /// or with -1 everything on one line with ":" and "," alone.
  explicit JsonWriter(std::string& out, int indent = 2) : out_(out), indent_(indent) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  /// The member `name` of the open object; one value follows.
  void key(std::string_view name);

  void value(std::nullptr_t);
  void value(bool v);
  void value(int64_t v);
  void value(uint64_t v);
  void value(int v) { value(static_cast<int64_t>(v)); }
  void value(long long v) { value(static_cast<int64_t>(v)); }
  void value(unsigned long long v) { value(static_cast<uint64_t>(v)); }
  void value(std::string_view v);
  void value(const std::string& v) { value(std::string_view(v)); }
  void value(const char* v) { value(std::string_view(v)); }
  /// A whole value of the tree (dumpJson).
  void value(const Json& v) { dumpJson(v, *this); }
  template <typename T>
  void value(const std::optional<T>& v) {
    if (v) {
      value(*v);
    } else {
      value(nullptr);
    }
  }
  /// A number already written as JSON writes it.
  void number(std::string_view text);

  template <typename T>
  void member(std::string_view name, const T& v) {
    key(name);
    value(v);
  }

 private:
  void beforeValue();
  void newline(size_t depth, bool first);

  std::string& out_;
  int indent_;
  std::vector<char> empty_;  // for each open object or array, whether it has no member yet
  bool afterKey_ = false;
};

}  // namespace korvel
