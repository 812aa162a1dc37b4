#pragma once

// JSON written as it is made, in the layout Json::dump writes (two-space indents, ": " after a
// key): for a view of many items, which then needs no tree of them, only its text so far.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/json.h"

namespace korvel {

class JsonWriter {
 public:
  /// Writes into `out`, which the caller may empty between two items (see flushTo).
  explicit JsonWriter(std::string& out) : out_(out) {}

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
  void value(const Json& v);
  template <typename T>
  void value(const std::optional<T>& v) {
    if (v) {
      value(*v);
    } else {
      value(nullptr);
    }
  }

  template <typename T>
  void member(std::string_view name, const T& v) {
    key(name);
    value(v);
  }

 private:
  void beforeValue();
  void newline(size_t depth, bool first);

  struct Level {
    bool object;
    bool empty;
  };
  std::string& out_;
  std::vector<Level> levels_;
  bool afterKey_ = false;
};

}  // namespace korvel
