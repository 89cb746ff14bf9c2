#pragma once
// The in-memory form of a core configuration: maps keep insertion order,
// setting an existing key keeps its place, a new key is appended. Texts are
// UTF-8. The YAML reader produces it and the YAML emitter writes it.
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

}  // namespace config
}  // namespace quorvex
