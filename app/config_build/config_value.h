#pragma once
// The in-memory form of a core configuration: maps keep insertion order,
// setting an existing key keeps its place, a new key is appended. Texts are
// UTF-8. The YAML reader produces it and the YAML emitter writes it.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

using ConfigValue = nlohmann::ordered_json;

namespace config {

inline const ConfigValue* find(const ConfigValue& map, std::string_view key) {
  if (!map.is_object()) return nullptr;
  auto it = map.find(key);
  return it == map.end() ? nullptr : &*it;
}

inline ConfigValue* find(ConfigValue& map, std::string_view key) {
  if (!map.is_object()) return nullptr;
  auto it = map.find(key);
  return it == map.end() ? nullptr : &*it;
}

inline bool isMap(const ConfigValue* v) {
  return v && v->is_object();
}
inline bool isList(const ConfigValue* v) {
  return v && v->is_array();
}
inline bool isText(const ConfigValue* v) {
  return v && v->is_string();
}

// The text of a value when it is a text.
inline std::optional<std::string> text(const ConfigValue* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// The text form of a scalar as a reader of the configuration sees it: texts
// as they are, numbers in decimal, truth values as true/false, null as
// "null"; the empty text when absent. Lists and maps give their JSON text.
std::string textForm(const ConfigValue* v);

// ASCII lower case; other characters are left as they are.
std::string lowerAscii(std::string_view s);

// A list of texts, or nullopt when the value is not a list whose every
// element is a text.
std::optional<std::vector<std::string>> textList(const ConfigValue* v);

// A walk over a list larger than the cache waits on memory at every item:
// each item's parts are asked for some items ahead, in the order their
// places become known (a map's header, then its entries, then the texts
// the entries point to, then those texts' bytes).
namespace prefetch_detail {
inline void head(const ConfigValue& v) {
  if (v.is_object())
    __builtin_prefetch(&v.get_ref<const ConfigValue::object_t&>());
  else if (v.is_string())
    __builtin_prefetch(&v.get_ref<const std::string&>());
}
inline void entries(const ConfigValue& v) {
  if (v.is_object()) {
    const auto& o = v.get_ref<const ConfigValue::object_t&>();
    const char* p = reinterpret_cast<const char*>(o.data());
    const size_t bytes = std::min<size_t>(o.size() * sizeof(*o.data()), 16 * 64);
    for (size_t at = 0; at < bytes; at += 64) __builtin_prefetch(p + at);
  } else if (v.is_string()) {
    __builtin_prefetch(v.get_ref<const std::string&>().data());
  }
}
inline void values(const ConfigValue& v) {
  if (!v.is_object()) return;
  for (const auto& [key, value] : v.get_ref<const ConfigValue::object_t&>()) head(value);
}
inline void texts(const ConfigValue& v) {
  if (!v.is_object()) return;
  for (const auto& [key, value] : v.get_ref<const ConfigValue::object_t&>())
    if (value.is_string()) __builtin_prefetch(value.get_ref<const std::string&>().data());
}
}  // namespace prefetch_detail

inline void prefetchAhead(const ConfigValue::array_t& items, size_t i) {
  const size_t n = items.size();
  if (i + 8 < n) prefetch_detail::head(items[i + 8]);
  if (i + 4 < n) prefetch_detail::entries(items[i + 4]);
  if (i + 2 < n) prefetch_detail::values(items[i + 2]);
  if (i + 1 < n) prefetch_detail::texts(items[i + 1]);
}

// The same for a walk that reads only each map's "name": the other values
// and their texts are not asked for, which on a node of ten keys is most
// of what the full form reads ahead.
inline void prefetchNamesAhead(const ConfigValue::array_t& items, size_t i) {
  const size_t n = items.size();
  auto name = [](const ConfigValue& v) -> const ConfigValue* {
    if (!v.is_object()) return nullptr;
    for (const auto& [key, value] : v.get_ref<const ConfigValue::object_t&>())
      // As views: the length decides most keys and the four bytes are
      // compared in place, where a text against a literal calls memcmp.
      if (std::string_view(key) == std::string_view("name")) return &value;
    return nullptr;
  };
  if (i + 12 < n) prefetch_detail::head(items[i + 12]);
  if (i + 8 < n && items[i + 8].is_object())
    __builtin_prefetch(items[i + 8].get_ref<const ConfigValue::object_t&>().data());
  if (i + 4 < n)
    if (const ConfigValue* v = name(items[i + 4])) prefetch_detail::head(*v);
  if (i + 2 < n)
    if (const ConfigValue* v = name(items[i + 2]); v && v->is_string())
      __builtin_prefetch(v->get_ref<const std::string&>().data());
}

}  // namespace config
}  // namespace quorvex
