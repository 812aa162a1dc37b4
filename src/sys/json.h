#pragma once

// JSON as this program writes its views and reads what its tools answer: a small value tree
// of its own, so that only sys/json.cpp compiles the JSON library (each file that includes it
// costs seconds of every build and lint). Objects keep their members in the order they were
// added; text is written with two-space indents and bytes that are not UTF-8 replaced.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace korvel {

class Json {
 public:
  using Member = std::pair<std::string, Json>;
  using Object = std::vector<Member>;
  using Array = std::vector<Json>;

  Json() = default;
  Json(std::nullptr_t) {}  // NOLINT(google-explicit-constructor): null, as JSON writes it
  Json(bool value) : value_(value) {}                                       // NOLINT
  Json(int value) : value_(static_cast<int64_t>(value)) {}                  // NOLINT
  Json(long value) : value_(static_cast<int64_t>(value)) {}                 // NOLINT
  Json(long long value) : value_(static_cast<int64_t>(value)) {}            // NOLINT
  Json(unsigned value) : value_(static_cast<uint64_t>(value)) {}            // NOLINT
  Json(unsigned long value) : value_(static_cast<uint64_t>(value)) {}       // NOLINT
  Json(unsigned long long value) : value_(static_cast<uint64_t>(value)) {}  // NOLINT
  Json(double value) : value_(value) {}                                     // NOLINT
  Json(const char* value) : value_(std::string(value)) {}                   // NOLINT
  Json(std::string value) : value_(std::move(value)) {}                     // NOLINT
  Json(std::string_view value) : value_(std::string(value)) {}              // NOLINT
  template <typename T>
  Json(const std::optional<T>& value) {  // NOLINT: an absent value is null
    if (value) *this = Json(*value);
  }
  template <typename T>
  Json(const std::vector<T>& values) : value_(Array()) {  // NOLINT: an array of the values
    for (const T& v : values) std::get<Array>(value_).push_back(Json(v));
  }

  /// An object of `members`, in their order.
  static Json object(std::initializer_list<Member> members = {});
  /// An array of `elements`.
  static Json array(std::initializer_list<Json> elements = {});

  bool isNull() const { return std::holds_alternative<std::monostate>(value_); }
  bool isBool() const { return std::holds_alternative<bool>(value_); }
  bool isString() const { return std::holds_alternative<std::string>(value_); }
  bool isObject() const { return std::holds_alternative<Object>(value_); }
  bool isArray() const { return std::holds_alternative<Array>(value_); }
  /// A number without sign or fraction (as the JSON text gave it, or as it was made).
  bool isUnsigned() const;

  /// The value of a bool, string or unsigned; false, "" and 0 for any other kind.
  bool boolean() const;
  const std::string& string() const;
  uint64_t unsignedValue() const;

  /// The member `key` of an object, or nullptr (also for any other kind).
  const Json* find(std::string_view key) const;
  /// The members of an object, the elements of an array; empty for any other kind.
  const Object& members() const;
  const Array& elements() const;

  /// The member `key` of an object, added (null) when it has none; a null becomes an object.
  Json& operator[](const std::string& key);
  /// Appends to an array; a null becomes an array.
  void push_back(Json element);

  /// The text: `indent` spaces a level (-1: one line).
  std::string dump(int indent = 2) const;

 private:
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Array, Object> value_;
  friend struct JsonAccess;
};

/// Appends `text` as a JSON string, bytes that are not UTF-8 as U+FFFD.
void dumpString(std::string_view text, std::string& out);
class JsonWriter;
/// Writes `value` through `out`, as one value where `out` stands (Json::dump writes it so).
void dumpJson(const Json& value, JsonWriter& out);

/// `value` as the JSON library itself writes it (dump writes the same without its tree): for
/// the tests that hold the two to each other.
std::string libraryDump(const Json& value, int indent);

/// The value `text` holds, or nothing when it is no JSON text or nests deeper than 64 levels.
std::optional<Json> parseJson(std::string_view text);

}  // namespace korvel
