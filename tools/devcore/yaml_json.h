#pragma once
// YAML text to JSON, resolving plain scalars by the YAML 1.2 core schema
// (`port: 443` is a number, `yes` stays text) and keeping map order.
#include <nlohmann/json.hpp>
#include <string>

namespace devcore {

using json = nlohmann::ordered_json;

struct YamlResult {
  bool ok = false;
  json value;
  // "yaml: line <n>: <reason>" when the text does not parse.
  std::string error;
};

YamlResult yamlToJson(const std::string& text);

}  // namespace devcore
