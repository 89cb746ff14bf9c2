/*
 * Helpers that turn configuration values into text, with differing strictness about types.
 */
#include "config_build/config_value.h"

namespace quorvex::config {

// A missing value gives empty text but a null gives "null"; the number 443 gives "443", and lists
// and maps their JSON text.
std::string textForm(const ConfigValue* v) {
  if (!v) return {};
  switch (v->type()) {
    case ConfigValue::value_t::string:
      return v->get<std::string>();
    case ConfigValue::value_t::null:
      return "null";
    case ConfigValue::value_t::boolean:
      return v->get<bool>() ? "true" : "false";
    default:
      return v->dump();
  }
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<std::vector<std::string>> textList(const ConfigValue* v) {
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    // One element that is not a string refuses the whole list; nothing is converted.
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace quorvex::config
