#include "config_build/yaml_reader.h"

#include <cxxabi.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <sstream>
#include <unordered_map>
#include <vector>

namespace quorvex {

YamlError::YamlError(const std::string& message, int line, int column)
    : std::runtime_error(line > 0 ? message + " (line " + std::to_string(line) + ", column " +
                                        std::to_string(column) + ")"
                                  : message),
      line_(line),
      column_(column),
      detail_(message) {}

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool allOf(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool isCoreFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t intDigits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++intDigits;
  size_t fracDigits = 0;
  bool dot = false;
  if (i < s.size() && s[i] == '.') {
    dot = true;
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++fracDigits;
  }
  if (intDigits == 0 && (!dot || fracDigits == 0)) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

double parseDouble(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  double d = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves d untouched on overflow; strtod gives +-inf or 0.
    std::string copy(s);
    return std::strtod(copy.c_str(), nullptr);
  }
  (void)p;
  return d;
}

ConfigValue integerValue(std::string_view digits, bool negative, int base) {
  uint64_t magnitude = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  (void)p;
  if (ec == std::errc::result_out_of_range) {
    // Beyond 64 bits: keep the magnitude as a float rather than fail.
    double d = 0;
    for (char c : digits) d = d * base + (isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    return negative ? -d : d;
  }
  if (!negative) {
    if (magnitude <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return static_cast<int64_t>(magnitude);
    return magnitude;
  }
  if (magnitude <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return -static_cast<int64_t>(magnitude);
  if (magnitude == static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1)
    return std::numeric_limits<int64_t>::min();
  return -static_cast<double>(magnitude);
}

// A scalar used as a map key becomes its text form.
std::string keyText(const ConfigValue& v) {
  switch (v.type()) {
    case ConfigValue::value_t::string:
      return v.get<std::string>();
    case ConfigValue::value_t::null:
      return "null";
    case ConfigValue::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case ConfigValue::value_t::number_integer:
      return std::to_string(v.get<int64_t>());
    case ConfigValue::value_t::number_unsigned:
      return std::to_string(v.get<uint64_t>());
    default:
      return v.dump();
  }
}

size_t countNodes(const ConfigValue& v) {
  size_t n = 1;
  if (v.is_object()) {
    for (const auto& [k, child] : v.items()) n += countNodes(child);
  } else if (v.is_array()) {
    for (const auto& child : v) n += countNodes(child);
  }
  return n;
}

class TreeBuilder final : public YAML::EventHandler {
 public:
  explicit TreeBuilder(size_t aliasBudget) : aliasBudget_(aliasBudget) {}

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    deliver(mark, ConfigValue(nullptr), anchor, false);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) throw YamlError("unknown alias", mark.line + 1, mark.column + 1);
    if (it->second.nodes > aliasBudget_)
      throw YamlError("alias expansion too large", mark.line + 1, mark.column + 1);
    aliasBudget_ -= it->second.nodes;
    deliver(mark, it->second.value, YAML::NullAnchor, false);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    const bool plain = tag == "?";
    if (!frames_.empty() && frames_.back().isMap && !frames_.back().hasKey) {
      // A key: merge keys are recognised only in their plain form.
      Frame& f = frames_.back();
      f.hasKey = true;
      f.keyIsMerge = plain && value == "<<";
      // Keys keep the text they were written with (0x1F stays 0x1F).
      f.key = value;
      if (anchor != YAML::NullAnchor) remember(anchor, ConfigValue(f.key));
      return;
    }
    deliver(mark, resolveTagged(tag, value), anchor, false);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    rejectComplexKey(mark);
    frames_.push_back(Frame{false, ConfigValue::array(), anchor});
  }

  void OnSequenceEnd() override { finishFrame(); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    rejectComplexKey(mark);
    frames_.push_back(Frame{true, ConfigValue::object(), anchor});
  }

  void OnMapEnd() override {
    Frame& f = frames_.back();
    if (!f.merges.empty()) applyMerges(f);
    finishFrame();
  }

  bool done() const { return hasRoot_; }
  ConfigValue take() { return std::move(root_); }

 private:
  struct Frame {
    bool isMap;
    ConfigValue value;
    YAML::anchor_t anchor;
    bool hasKey = false;
    bool keyIsMerge = false;
    std::string key;
    // Merge sources in order, and where each "<<" stood among the keys.
    std::vector<std::pair<size_t, ConfigValue>> merges;
  };
  struct Anchored {
    ConfigValue value;
    size_t nodes;
  };

  static ConfigValue resolveTagged(const std::string& tag, const std::string& value) {
    if (tag == "?") return resolvePlainScalar(value);
    if (tag == "!" || tag == "tag:yaml.org,2002:str") return value;
    if (tag == "tag:yaml.org,2002:int" || tag == "tag:yaml.org,2002:float" ||
        tag == "tag:yaml.org,2002:bool" || tag == "tag:yaml.org,2002:null") {
      ConfigValue v = resolvePlainScalar(value);
      return v;
    }
    return value;
  }

  void rejectComplexKey(const YAML::Mark& mark) {
    if (!frames_.empty() && frames_.back().isMap && !frames_.back().hasKey)
      throw YamlError("a list or map used as a key is not supported", mark.line + 1,
                      mark.column + 1);
  }

  void remember(YAML::anchor_t anchor, const ConfigValue& v) {
    anchors_[anchor] = Anchored{v, countNodes(v)};
  }

  void finishFrame() {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    if (f.anchor != YAML::NullAnchor) remember(f.anchor, f.value);
    deliver(YAML::Mark(), std::move(f.value), YAML::NullAnchor, true);
  }

  void deliver(const YAML::Mark& mark, ConfigValue v, YAML::anchor_t anchor, bool remembered) {
    if (anchor != YAML::NullAnchor && !remembered) remember(anchor, v);
    if (frames_.empty()) {
      root_ = std::move(v);
      hasRoot_ = true;
      return;
    }
    Frame& f = frames_.back();
    if (!f.isMap) {
      f.value.push_back(std::move(v));
      return;
    }
    if (!f.hasKey) {
      // A null or alias in key position.
      if (v.is_object() || v.is_array())
        throw YamlError("a list or map used as a key is not supported", mark.line + 1,
                        mark.column + 1);
      f.hasKey = true;
      f.keyIsMerge = false;
      f.key = keyText(v);
      return;
    }
    f.hasKey = false;
    if (f.keyIsMerge && (v.is_object() || v.is_array())) {
      f.merges.emplace_back(f.value.size(), std::move(v));
      return;
    }
    // A repeated key keeps its first place and takes the later value.
    f.value[f.key] = std::move(v);
  }

  // Keys written in the map win over merged ones; merged keys take the
  // place of their "<<", earlier sources winning over later ones.
  static void applyMerges(Frame& f) {
    ConfigValue merged = ConfigValue::object();
    auto addFrom = [&](const ConfigValue& src) {
      if (!src.is_object()) throw YamlError("merge key value must be a map");
      for (auto it = src.begin(); it != src.end(); ++it) {
        if (f.value.contains(it.key()) || merged.contains(it.key())) continue;
        merged[it.key()] = it.value();
      }
    };
    std::vector<std::pair<size_t, ConfigValue>> placed;
    for (auto& [pos, src] : f.merges) {
      size_t before = merged.size();
      if (src.is_array()) {
        for (const auto& s : src) addFrom(s);
      } else {
        addFrom(src);
      }
      ConfigValue part = ConfigValue::object();
      size_t i = 0;
      for (auto it = merged.begin(); it != merged.end(); ++it, ++i)
        if (i >= before) part[it.key()] = it.value();
      placed.emplace_back(pos, std::move(part));
    }
    ConfigValue out = ConfigValue::object();
    size_t idx = 0;
    size_t p = 0;
    for (auto it = f.value.begin();; ++it, ++idx) {
      while (p < placed.size() && placed[p].first == idx) {
        for (auto m = placed[p].second.begin(); m != placed[p].second.end(); ++m)
          out[m.key()] = std::move(m.value());
        ++p;
      }
      if (it == f.value.end()) break;
      out[it.key()] = std::move(it.value());
    }
    f.value = std::move(out);
  }

  std::vector<Frame> frames_;
  std::unordered_map<YAML::anchor_t, Anchored> anchors_;
  size_t aliasBudget_;
  ConfigValue root_;
  bool hasRoot_ = false;
};

// Bounded input stream over the caller's text without copying it.
class ViewBuf : public std::streambuf {
 public:
  explicit ViewBuf(std::string_view s) {
    char* p = const_cast<char*>(s.data());
    setg(p, p, p + s.size());
  }
};

}  // namespace

ConfigValue resolvePlainScalar(const std::string& s) {
  if (s.empty()) return nullptr;
  const char c0 = s[0];
  // Fast path: most texts cannot be anything but texts.
  if (!(isDigit(c0) || c0 == '+' || c0 == '-' || c0 == '.' || c0 == '~' || c0 == 'n' || c0 == 'N' ||
        c0 == 't' || c0 == 'T' || c0 == 'f' || c0 == 'F'))
    return s;
  if (s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  std::string_view v(s);
  if (v.size() > 2 && v[0] == '0' && v[1] == 'x' && allOf(v.substr(2), isHex))
    return integerValue(v.substr(2), false, 16);
  if (v.size() > 2 && v[0] == '0' && v[1] == 'o' &&
      allOf(v.substr(2), [](char c) { return c >= '0' && c <= '7'; }))
    return integerValue(v.substr(2), false, 8);
  {
    bool negative = v[0] == '-';
    std::string_view digits = (v[0] == '-' || v[0] == '+') ? v.substr(1) : v;
    if (allOf(digits, isDigit)) return integerValue(digits, negative, 10);
  }
  if (v == ".inf" || v == ".Inf" || v == ".INF" || v == "+.inf" || v == "+.Inf" || v == "+.INF")
    return std::numeric_limits<double>::infinity();
  if (v == "-.inf" || v == "-.Inf" || v == "-.INF") return -std::numeric_limits<double>::infinity();
  if (v == ".nan" || v == ".NaN" || v == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  if (isCoreFloat(v)) return parseDouble(v);
  return s;
}

ConfigValue parseYaml(std::string_view text) {
  ViewBuf buf(text);
  std::istream in(&buf);
  // Aliases may repeat nodes, but never more than a few times the document.
  TreeBuilder builder(1'000'000 + 8 * text.size());
  try {
    YAML::Parser parser(in);
    if (!parser.HandleNextDocument(builder)) return nullptr;
    if (parser.HandleNextDocument(builder))
      throw YamlError("expected a single document, found more");
  } catch (const YAML::Exception& e) {
    throw YamlError(e.msg, e.mark.is_null() ? 0 : e.mark.line + 1,
                    e.mark.is_null() ? 0 : e.mark.column + 1);
  }
  if (!builder.done()) return nullptr;
  return builder.take();
}

std::string describeYamlError(const std::exception& error) {
  int status = 0;
  const char* mangled = typeid(error).name();
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  if (auto pos = name.rfind("::"); pos != std::string::npos) name = name.substr(pos + 2);
  if (auto* y = dynamic_cast<const YamlError*>(&error); y && y->line() > 0)
    return name + " at line " + std::to_string(y->line()) + ", col " + std::to_string(y->column());
  return name + " at unknown position";
}

}  // namespace quorvex
