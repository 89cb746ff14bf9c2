#include "config_build/yaml_tree_builder.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <unordered_set>

#include "config_build/yaml_reader.h"
#include "foundation/text/name_hash.h"

namespace quorvex::yaml_detail {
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

// What a value costs in the budget: its texts (keys included) and its nodes.
// Called only on values whose copy is charged as well, so its time is
// bounded by the budget too.
size_t expandedBytes(const ConfigValue& v) {
  size_t n = TreeBuilder::kNodeCost;
  if (v.is_object()) {
    for (const auto& [k, child] : v.get_ref<const ConfigValue::object_t&>())
      n += k.size() + expandedBytes(child);
  } else if (v.is_array()) {
    for (const auto& child : v) n += expandedBytes(child);
  } else if (v.is_string()) {
    n += v.get_ref<const std::string&>().size();
  }
  return n;
}

[[noreturn]] void refuseComplexKey(Mark mark) {
  throw YamlError("a list or map used as a key is not supported", mark.line, mark.column);
}

// Below this many keys a linear search is cheaper than hashing.
constexpr size_t kIndexFrom = 16;

constexpr size_t kTopMapRoom = 64;

}  // namespace

ScalarKind kindOfTag(std::string_view tag) {
  if (tag == "tag:yaml.org,2002:int" || tag == "tag:yaml.org,2002:float" ||
      tag == "tag:yaml.org,2002:bool" || tag == "tag:yaml.org,2002:null")
    return ScalarKind::typed;
  return ScalarKind::text;
}

bool isNullText(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

ConfigValue resolvePlain(std::string&& s) {
  if (s.empty()) return nullptr;
  const char c0 = s[0];
  // Fast path: most texts cannot be anything but texts.
  if (!(isDigit(c0) || c0 == '+' || c0 == '-' || c0 == '.' || c0 == '~' || c0 == 'n' || c0 == 'N' ||
        c0 == 't' || c0 == 'T' || c0 == 'f' || c0 == 'F'))
    return std::move(s);
  // Compared as views: the lengths first, where a text compared with a C
  // text calls memcmp for each word.
  std::string_view v(s);
  if (isNullText(v)) return nullptr;
  if (v == "true" || v == "True" || v == "TRUE") return true;
  if (v == "false" || v == "False" || v == "FALSE") return false;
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
  return std::move(s);
}

void TreeBuilder::charge(size_t bytes, Mark mark) {
  if (bytes > budget_)
    throw YamlLimitError("the document expands beyond its size limit", mark.line, mark.column);
  budget_ -= bytes;
}

void TreeBuilder::scalar(std::string value, ScalarKind kind, std::string_view anchor, Mark mark) {
  const bool plain = kind == ScalarKind::plain;
  charge(kNodeCost + value.size(), mark);
  if (depth_ > 0) {
    Frame& f = frames_[depth_ - 1];
    if (f.isMap && !f.hasKey) {
      // A key keeps the text it was written with (0x1F stays 0x1F); only a
      // plain null reads as "null", and merge keys count only when plain.
      const bool null = plain && isNullText(value);
      f.hasKey = true;
      f.keyIsMerge = plain && std::string_view(value) == "<<";
      if (null)
        f.key = "null";
      else
        f.key = std::move(value);
      if (!anchor.empty()) remember(anchor, null ? ConfigValue() : ConfigValue(f.key), mark);
      return;
    }
  }
  ConfigValue v =
      kind == ScalarKind::text ? ConfigValue(std::move(value)) : resolvePlain(std::move(value));
  if (!anchor.empty()) remember(anchor, v, mark);
  // A map's value goes straight in: most scalars are, and each hand-over
  // moves the value and frees the moved-from one.
  if (depth_ > 0) {
    Frame& f = frames_[depth_ - 1];
    if (f.isMap && f.hasKey && !f.keyIsMerge) {
      f.hasKey = false;
      put(f, std::move(f.key), std::move(v));
      return;
    }
  }
  deliver(std::move(v), mark);
}

void TreeBuilder::alias(std::string_view anchor, Mark mark) {
  auto it = anchors_.find(std::string(anchor));
  if (it == anchors_.end())
    throw YamlError("the referenced anchor is not defined", mark.line, mark.column);
  // Charged before the copy is made.
  charge(it->second.bytes, mark);
  deliver(ConfigValue(it->second.value), mark);
}

TreeBuilder::Frame& TreeBuilder::push(bool isMap, std::string_view anchor, Mark mark) {
  if (depth_ > 0 && frames_[depth_ - 1].isMap && !frames_[depth_ - 1].hasKey)
    refuseComplexKey(mark);
  if (depth_ >= kMaxDepth) throw YamlLimitError("nesting too deep", mark.line, mark.column);
  charge(kNodeCost, mark);
  if (depth_ == frames_.size()) frames_.emplace_back();
  Frame& f = frames_[depth_++];
  f.isMap = isMap;
  f.anchor.assign(anchor);
  f.hasKey = false;
  f.keyIsMerge = false;
  return f;
}

void TreeBuilder::startList(std::string_view anchor, Mark mark) {
  push(false, anchor, mark).list = ConfigValue::array();
}

void TreeBuilder::startMap(std::string_view anchor, Mark mark) {
  Frame& f = push(true, anchor, mark);
  f.entries.clear();
  f.index.clear();
  f.merges.clear();
}

void TreeBuilder::endList() {
  Frame& f = frames_[--depth_];
  ConfigValue v = std::move(f.list);
  if (!f.anchor.empty()) remember(f.anchor, v, Mark{});
  deliver(std::move(v), Mark{});
}

void TreeBuilder::endMap() {
  Frame& f = frames_[--depth_];
  // The build adds its own keys to the top map; room for them now saves
  // copying the whole configuration when that map grows.
  ConfigValue v = buildMap(f, depth_ == 0 ? kTopMapRoom : 0);
  if (!f.anchor.empty()) remember(f.anchor, v, Mark{});
  deliver(std::move(v), Mark{});
}

void TreeBuilder::remember(std::string_view anchor, const ConfigValue& v, Mark mark) {
  // The kept copy costs as much as the value: nested anchors would
  // otherwise copy the same subtree once per level, unseen by the budget.
  const size_t bytes = expandedBytes(v);
  charge(bytes, mark);
  // A later anchor of the same name replaces the earlier one.
  anchors_[std::string(anchor)] = Anchored{v, bytes};
}

void TreeBuilder::deliver(ConfigValue&& v, Mark mark) {
  if (depth_ == 0) {
    root_ = std::move(v);
    hasRoot_ = true;
    return;
  }
  Frame& f = frames_[depth_ - 1];
  if (!f.isMap) {
    f.list.push_back(std::move(v));
    return;
  }
  if (!f.hasKey) {
    // An alias in key position.
    if (v.is_object() || v.is_array()) refuseComplexKey(mark);
    f.hasKey = true;
    f.keyIsMerge = false;
    f.key = keyText(v);
    return;
  }
  f.hasKey = false;
  if (f.keyIsMerge && (v.is_object() || v.is_array())) {
    f.merges.emplace_back(f.entries.size(), std::move(v));
    return;
  }
  put(f, std::move(f.key), std::move(v));
}

size_t TreeBuilder::findKey(Frame& f, const std::string& key) {
  if (f.entries.size() < kIndexFrom) {
    // Compared in place: most keys of a node share their length with
    // another, and the library's comparison is a call.
    for (size_t i = 0; i < f.entries.size(); ++i)
      if (sameName(f.entries[i].first, key)) return i;
    return std::string::npos;
  }
  if (f.index.empty())
    for (size_t i = 0; i < f.entries.size(); ++i) f.index.emplace(f.entries[i].first, i);
  auto it = f.index.find(key);
  return it == f.index.end() ? std::string::npos : it->second;
}

// A repeated key keeps its first place and takes the later value.
void TreeBuilder::put(Frame& f, std::string&& key, ConfigValue&& v) {
  const size_t at = findKey(f, key);
  if (at != std::string::npos) {
    f.entries[at].second = std::move(v);
    return;
  }
  if (!f.index.empty()) f.index.emplace(key, f.entries.size());
  f.entries.emplace_back(std::move(key), std::move(v));
}

// Keys written in the map win over merged ones; merged keys take the place
// of their "<<", earlier sources winning over later ones.
ConfigValue TreeBuilder::buildMap(Frame& f, size_t room) {
  ConfigValue out(ConfigValue::value_t::object);
  auto& obj = out.get_ref<ConfigValue::object_t&>();
  std::vector<std::vector<Entry>> placed;
  size_t total = f.entries.size();
  if (!f.merges.empty()) {
    std::unordered_set<std::string> mergedKeys;
    auto addFrom = [&](ConfigValue& src, std::vector<Entry>& part) {
      if (!src.is_object()) throw YamlError("merge key value must be a map");
      for (auto& [key, value] : src.get_ref<ConfigValue::object_t&>()) {
        if (findKey(f, key) != std::string::npos || mergedKeys.count(key)) continue;
        mergedKeys.insert(key);
        part.emplace_back(key, std::move(value));
      }
    };
    for (auto& [pos, src] : f.merges) {
      std::vector<Entry>& part = placed.emplace_back();
      if (src.is_array()) {
        for (auto& s : src) addFrom(s, part);
      } else {
        addFrom(src, part);
      }
      total += part.size();
    }
  }
  obj.reserve(total + room);
  size_t p = 0;
  for (size_t idx = 0;; ++idx) {
    for (; p < placed.size() && f.merges[p].first == idx; ++p)
      for (auto& [key, value] : placed[p]) obj.emplace_back(std::move(key), std::move(value));
    if (idx == f.entries.size()) break;
    obj.emplace_back(std::move(f.entries[idx].first), std::move(f.entries[idx].second));
  }
  f.entries.clear();
  f.index.clear();
  f.merges.clear();
  return out;
}

}  // namespace quorvex::yaml_detail
