#include "yaml_json.h"

#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <regex>

namespace devcore {
namespace {

// Whether the text could be a null, a boolean or a number at all: the
// patterns below are slow, and most scalars (names, types, addresses) are
// plainly texts.
bool mayBeNonText(const std::string& s) {
  if (s.empty()) return true;
  const char c = s[0];
  if (c == '~') return s.size() == 1;
  if (c == '.' || c == '+' || c == '-' || (c >= '0' && c <= '9')) {
    int dots = 0;
    for (const char ch : s) {
      if (ch == '.') ++dots;
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '.' && ch != '+' && ch != '-')
        return false;
    }
    return dots <= 1;
  }
  static const char* const kWords[] = {"null", "Null",  "NULL",  "true", "True",
                                       "TRUE", "false", "False", "FALSE"};
  for (const char* w : kWords)
    if (s == w) return true;
  return false;
}

json plainScalar(const std::string& s) {
  // No number or keyword is this long; long texts (keys, certificates) skip the patterns.
  if (s.size() > 64 || !mayBeNonText(s)) return s;
  static const std::regex kNull("^(~|null|Null|NULL)?$");
  static const std::regex kBool("^(true|True|TRUE|false|False|FALSE)$");
  static const std::regex kInt("^[-+]?[0-9]+$");
  static const std::regex kOct("^0o[0-7]+$");
  static const std::regex kHex("^0x[0-9a-fA-F]+$");
  static const std::regex kFloat("^[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?$");
  static const std::regex kInf("^[-+]?(\\.inf|\\.Inf|\\.INF)$");
  static const std::regex kNan("^(\\.nan|\\.NaN|\\.NAN)$");
  if (std::regex_match(s, kNull)) return nullptr;
  if (std::regex_match(s, kBool)) return s[0] == 't' || s[0] == 'T';
  try {
    if (std::regex_match(s, kInt)) return std::stoll(s);
    if (std::regex_match(s, kOct)) return std::stoll(s.substr(2), nullptr, 8);
    if (std::regex_match(s, kHex)) return std::stoll(s.substr(2), nullptr, 16);
  } catch (const std::out_of_range&) {
    // Too large for an integer: read it as a number like other YAML readers.
    return std::stod(s);
  }
  if (std::regex_match(s, kFloat)) return std::stod(s);
  // JSON has no infinities or NaN; these read as their text.
  if (std::regex_match(s, kInf) || std::regex_match(s, kNan)) return s;
  return s;
}

json convert(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      return nullptr;
    case YAML::NodeType::Scalar:
      // Quoted scalars carry the tag "!", explicit tags their own name; only
      // untagged plain scalars are resolved.
      if (node.Tag() == "?") return plainScalar(node.Scalar());
      if (node.Tag() == "tag:yaml.org,2002:int" || node.Tag() == "!!int") {
        return plainScalar(node.Scalar());
      }
      return node.Scalar();
    case YAML::NodeType::Sequence: {
      json out = json::array();
      for (const auto& item : node) out.push_back(convert(item));
      return out;
    }
    case YAML::NodeType::Map: {
      json out = json::object();
      for (const auto& kv : node) {
        std::string key = kv.first.IsScalar() ? kv.first.Scalar() : YAML::Dump(kv.first);
        out[key] = convert(kv.second);
      }
      return out;
    }
  }
  return nullptr;
}

}  // namespace

YamlResult yamlToJson(const std::string& text) {
  YamlResult result;
  try {
    YAML::Node root = YAML::Load(text);
    result.value = convert(root);
    result.ok = true;
  } catch (const YAML::Exception& e) {
    result.error = e.mark.is_null()
                       ? "yaml: " + e.msg
                       : "yaml: line " + std::to_string(e.mark.line + 1) + ": " + e.msg;
  }
  return result;
}

}  // namespace devcore
