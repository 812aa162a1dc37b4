#include "sys/json.h"

#include <nlohmann/json.hpp>

namespace korvel {

struct JsonAccess {
  static const auto& value(const Json& j) { return j.value_; }
  static auto& value(Json& j) { return j.value_; }
};

namespace {

using Library = nlohmann::ordered_json;
constexpr int kDepthLimit = 64;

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
          Library out = Library::array();
          for (const Json& e : v) out.push_back(toLibrary(e));
          return out;
        } else if constexpr (std::is_same_v<T, Json::Object>) {
          Library out = Library::object();
          for (const Json::Member& m : v) out[m.first] = toLibrary(m.second);
          return out;
        } else {
          return Library(v);
        }
      },
      JsonAccess::value(j));
}

std::optional<Json> fromLibrary(const Library& v, int depth) {
  if (depth > kDepthLimit) return std::nullopt;
  if (v.is_null()) return Json();
  if (v.is_boolean()) return Json(v.get<bool>());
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

uint64_t Json::unsignedValue() const { return isUnsigned() ? std::get<uint64_t>(value_) : 0; }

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

Json& Json::operator[](const std::string& key) {
  if (!isObject()) value_ = Object();
  Object& members = std::get<Object>(value_);
  for (Member& m : members) {
    if (m.first == key) return m.second;
  }
  members.emplace_back(key, Json());
  return members.back().second;
}

void Json::push_back(Json element) {
  if (!isArray()) value_ = Array();
  std::get<Array>(value_).push_back(std::move(element));
}

std::string Json::dump(int indent) const {
  return toLibrary(*this).dump(indent, ' ', false, Library::error_handler_t::replace);
}

std::optional<Json> parseJson(std::string_view text) {
  // The library's own depth is unbounded: a callback refuses deeper nesting while it parses.
  bool tooDeep = false;
  Library::parser_callback_t bound = [&tooDeep](int depth, Library::parse_event_t, Library&) {
    if (depth > kDepthLimit) tooDeep = true;
    return !tooDeep;
  };
  Library value = Library::parse(text, bound, false);
  if (tooDeep || value.is_discarded()) return std::nullopt;
  return fromLibrary(value, 0);
}

}  // namespace korvel
