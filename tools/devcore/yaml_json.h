#pragma once
// YAML text to JSON, resolving plain scalars by the YAML 1.2 core schema
// (`port: 443` is a number, `yes` stays text) and keeping map order.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace devcore {

using json = nlohmann::ordered_json;

struct YamlResult {
  bool ok = false;
  json value;
  // "yaml: line <n>: <reason>" when the text does not parse.
  std::string error;
};

// One pass of libyaml's event parser; yaml-cpp reads what that pass leaves
// alone and words every refusal, so both give one answer for one text.
YamlResult yamlToJson(const std::string& text);

namespace yaml_detail {

// The event pass on its own: nothing when libyaml refuses the text or it
// holds a form whose answer is yaml-cpp's to give (explicit keys that are
// collections, tag directives, aliases of unknown or unfinished anchors).
std::optional<json> readWithEvents(const std::string& text);

// yaml-cpp on its own.
YamlResult readWithTree(const std::string& text);

}  // namespace yaml_detail
}  // namespace devcore
