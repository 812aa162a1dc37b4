/*
 * Builds, searches, parses and writes Json trees. Text comes in through the nlohmann library:
 * parseJson lets it build its own tree, which fromLibrary copies into Json values. Text goes out
 * without such a tree: dumpJson walks the value and feeds a JsonWriter, turning to the library for
 * doubles, as dumpString does for strings that are not plain. libraryDump goes the other way,
 * through toLibrary. The const lookups answer a value of the wrong kind with an empty result and
 * do not throw.
 */
#include "sys/json.h"

#include <array>
#include <nlohmann/json.hpp>

#include "sys/json_writer.h"

namespace korvel {

// Stands outside the unnamed namespace because the friend declaration in Json names
// korvel::JsonAccess; a type inside it would be a different one without access.
struct JsonAccess {
  static const auto& value(const Json& j) { return j.value_; }
  static auto& value(Json& j) { return j.value_; }
};

namespace {

using Library = nlohmann::ordered_json;
constexpr int kDepthLimit = 64;

// The accessors return references, so their answer for a value of another kind must be an object
// that outlives the call.
const Json::Object kNoMembers;
const Json::Array kNoElements;
const std::string kNoText;

Library toLibrary(const Json& j) {
  return std::visit(
      [](const auto& v) -> Library {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return Library(nullptr);
        } else if constexpr (std::is_same_v<T, Json::Array>) {
          // Started as an array because a default library value is null, and an empty array would
          // then be written as null.
          Library out = Library::array();
          for (const Json& e : v) out.push_back(toLibrary(e));
          return out;
        } else if constexpr (std::is_same_v<T, Json::Object>) {
          Library out = Library::object();
          // Assigning by key settles a repeated key as dumpJson does: the first place, the last
          // value.
          for (const Json::Member& m : v) out[m.first] = toLibrary(m.second);
          return out;
        } else {
          return Library(v);
        }
      },
      JsonAccess::value(j));
}

std::optional<Json> fromLibrary(const Library& v, int depth) {
  // The outermost value has depth 0, and each step into an array or object adds one. A value
  // refused at any depth refuses the whole tree, so a caller never gets one with parts left out.
  if (depth > kDepthLimit) return std::nullopt;
  if (v.is_null()) return Json();
  if (v.is_boolean()) return Json(v.get<bool>());
  // Asked before is_number_integer, which is true for unsigned numbers too: 5 becomes a uint64_t
  // and -5 an int64_t.
  if (v.is_number_unsigned()) return Json(v.get<uint64_t>());
  if (v.is_number_integer()) return Json(v.get<int64_t>());
  if (v.is_number_float()) return Json(v.get<double>());
  if (v.is_string()) return Json(v.get<std::string>());
  if (v.is_array()) {
    Json out = Json::array();
    for (const Library& e : v) {
      std::optional<Json> element = fromLibrary(e, depth + 1);
      if (!element) return std::nullopt;
      out.push_back(std::move(*element));
    }
    return out;
  }
  Json out = Json::object();
  for (const auto& [key, member] : v.items()) {
    std::optional<Json> value = fromLibrary(member, depth + 1);
    if (!value) return std::nullopt;
    out[key] = std::move(*value);
  }
  return out;
}

}  // namespace

Json Json::object(std::initializer_list<Member> members) {
  Json j;
  // Members are taken as given, a repeated key included; dumpJson settles which value is written.
  j.value_ = Object(members);
  return j;
}

Json Json::array(std::initializer_list<Json> elements) {
  Json j;
  j.value_ = Array(elements);
  return j;
}

bool Json::isUnsigned() const { return std::holds_alternative<uint64_t>(value_); }

bool Json::boolean() const { return isBool() && std::get<bool>(value_); }

const std::string& Json::string() const {
  return isString() ? std::get<std::string>(value_) : kNoText;
}

// The stored type decides, not the sign: Json(5) is made from an int and holds an int64_t, so it
// gives 0 here, while Json(5u) gives 5.
uint64_t Json::unsignedValue() const { return isUnsigned() ? std::get<uint64_t>(value_) : 0; }

// The pointer leads into this object's vector, so adding a member may leave it dangling.
const Json* Json::find(std::string_view key) const {
  if (!isObject()) return nullptr;
  for (const Member& m : std::get<Object>(value_)) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

const Json::Object& Json::members() const {
  return isObject() ? std::get<Object>(value_) : kNoMembers;
}

const Json::Array& Json::elements() const {
  return isArray() ? std::get<Array>(value_) : kNoElements;
}

// A value of any other kind, not just null, is dropped for an empty object. The reference is good
// only until another member is added, since the vector may then move its members.
Json& Json::operator[](const std::string& key) {
  if (!isObject()) value_ = Object();
  Object& members = std::get<Object>(value_);
  for (Member& m : members) {
    if (m.first == key) return m.second;
  }
  members.emplace_back(key, Json());
  return members.back().second;
}

// Here too a value that is no array is dropped, and references to earlier elements may dangle
// after the append.
void Json::push_back(Json element) {
  if (!isArray()) value_ = Array();
  std::get<Array>(value_).push_back(std::move(element));
}

void dumpJson(const Json& j, JsonWriter& out) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out.value(nullptr);
        } else if constexpr (std::is_same_v<T, double>) {
          out.number(Library(v).dump());  // the library's shortest form that reads back
        } else if constexpr (std::is_same_v<T, Json::Array>) {
          out.beginArray();
          for (const Json& e : v) dumpJson(e, out);
          out.endArray();
        } else if constexpr (std::is_same_v<T, Json::Object>) {
          out.beginObject();
          // For a=1, b=2, a=3, the first a finds its last twin and writes 3, b writes 2, and the
          // second a is skipped.
          for (size_t i = 0; i < v.size(); ++i) {
            // A key given twice is written once, where it came first, with its last value.
            bool seen = false;
            for (size_t k = 0; k < i && !seen; ++k) seen = v[k].first == v[i].first;
            if (seen) continue;
            size_t last = i;
            for (size_t k = i + 1; k < v.size(); ++k) {
              if (v[k].first == v[i].first) last = k;
            }
            out.key(v[i].first);
            dumpJson(v[last].second, out);
          }
          out.endObject();
        } else {
          out.value(v);
        }
      },
      JsonAccess::value(j));
}

// Plain printable ASCII, nearly every string a view holds, is written here, anything else
// (escapes, UTF-8, bytes that are not UTF-8) by the library.
void dumpString(std::string_view text, std::string& out) {
  // Which bytes are written as they are: printable ASCII but the quote and the backslash.
  static constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x7f; ++c) plain[static_cast<size_t>(c)] = c != '"' && c != '\\';
    return plain;
  }();
  bool plain = true;
  // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
  for (char c : text) plain &= kPlain[static_cast<unsigned char>(c)];
  if (!plain) {
    // The replace handler is needed because the library's default throws on bytes that are not
    // UTF-8.
    out += Library(std::string(text)).dump(-1, ' ', false, Library::error_handler_t::replace);
    return;
  }
  // One resize and one copy: this is most of what a long view writes.
  const size_t at = out.size();
  // Two bytes more for the quotes: ab takes four. `text` must not point into `out`, whose bytes
  // the resize may move.
  out.resize(at + text.size() + 2);
  char* to = out.data() + at;
  to[0] = '"';
  text.copy(to + 1, text.size());
  to[text.size() + 1] = '"';
}

std::string libraryDump(const Json& value, int indent) {
  return toLibrary(value).dump(indent, ' ', false, Library::error_handler_t::replace);
}

std::string Json::dump(int indent) const {
  std::string out;
  JsonWriter writer(out, indent);
  dumpJson(*this, writer);
  return out;
}

std::optional<Json> parseJson(std::string_view text) {
  // The library's own depth is unbounded: a callback refuses deeper nesting while it parses.
  bool tooDeep = false;
  // Returning false only drops a value while the parse goes on, so `tooDeep` records the refusal;
  // without it a tree with parts missing could pass as the whole.
  Library::parser_callback_t bound = [&tooDeep](int depth, Library::parse_event_t, Library&) {
    if (depth > kDepthLimit) tooDeep = true;
    return !tooDeep;
  };
  // The last argument turns exceptions off: a syntax error gives a discarded value, tested below.
  Library value = Library::parse(text, bound, false);
  if (tooDeep || value.is_discarded()) return std::nullopt;
  return fromLibrary(value, 0);
}

}  // namespace korvel
