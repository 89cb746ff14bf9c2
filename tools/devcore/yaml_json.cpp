#include "yaml_json.h"

#include <yaml-cpp/yaml.h>
#include <yaml.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace devcore {
namespace {

// Whether the text could be a null, a boolean or a number at all: most
// scalars (names, types, addresses) are plainly texts.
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

size_t digitsAt(const std::string& s, size_t i, bool (*isDigit)(char)) {
  size_t n = 0;
  while (i + n < s.size() && isDigit(s[i + n])) ++n;
  return n;
}

bool isDec(char c) {
  return c >= '0' && c <= '9';
}
bool isOct(char c) {
  return c >= '0' && c <= '7';
}
bool isHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// "0o17", "0x1F": the prefix and at least one digit of the base, nothing else.
bool isPrefixed(const std::string& s, char mark, bool (*isDigit)(char)) {
  return s.size() > 2 && s[0] == '0' && s[1] == mark && digitsAt(s, 2, isDigit) == s.size() - 2;
}

bool isInteger(const std::string& s) {
  const size_t sign = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
  return s.size() > sign && digitsAt(s, sign, isDec) == s.size() - sign;
}

// [-+]? ( .digits | digits ( . digits? )? ) ( [eE] [-+]? digits )?
bool isFloat(const std::string& s) {
  size_t i = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i < s.size() && s[i] == '.') {
    const size_t n = digitsAt(s, i + 1, isDec);
    if (n == 0) return false;
    i += 1 + n;
  } else {
    const size_t n = digitsAt(s, i, isDec);
    if (n == 0) return false;
    i += n;
    if (i < s.size() && s[i] == '.') i += 1 + digitsAt(s, i + 1, isDec);
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    const size_t n = digitsAt(s, i, isDec);
    if (n == 0) return false;
    i += n;
  }
  return i == s.size();
}

json plainScalar(std::string s) {
  // No number or keyword is this long; long texts (keys, certificates) skip the checks.
  if (s.size() > 64 || !mayBeNonText(s)) return s;
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  try {
    try {
      if (isInteger(s)) return std::stoll(s);
      if (isPrefixed(s, 'o', isOct)) return std::stoll(s.substr(2), nullptr, 8);
      if (isPrefixed(s, 'x', isHex)) return std::stoll(s.substr(2), nullptr, 16);
    } catch (const std::out_of_range&) {
      // Too large for an integer: read it as a number like other YAML readers.
      return std::stod(s);
    }
    if (isFloat(s)) return std::stod(s);
  } catch (const std::out_of_range&) {
    // Beyond a double ("1e400"): like the infinities, it reads as its text.
  }
  // JSON has no infinities or NaN; these read as their text.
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

// The texts yaml-cpp turns into a null node when they stand plain and untagged.
bool isNullText(const char* s, size_t n) {
  switch (n) {
    case 0:
      return true;
    case 1:
      return s[0] == '~';
    case 4:
      return !std::memcmp(s, "null", 4) || !std::memcmp(s, "Null", 4) ||
             !std::memcmp(s, "NULL", 4);
    default:
      return false;
  }
}

// Builds the JSON value from libyaml's events with an explicit stack, so
// that the text is read once and no node tree is held besides the result.
class EventReader {
 public:
  explicit EventReader(const std::string& text) : text_(text) {
    ok_ = yaml_parser_initialize(&parser_) != 0;
    if (ok_) {
      yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                   text.size());
    }
  }
  ~EventReader() {
    if (ok_) yaml_parser_delete(&parser_);
  }
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  std::optional<json> read() {
    if (!ok_ || !sameLineBreaks()) return std::nullopt;
    yaml_event_t event;
    while (true) {
      if (!yaml_parser_parse(&parser_, &event)) return std::nullopt;
      const Step step = take(event);
      yaml_event_delete(&event);
      if (step == Step::refuse) return std::nullopt;
      if (step == Step::done) break;
    }
    return std::move(root_);
  }

 private:
  enum class Step { more, done, refuse };

  // Well below yaml-cpp's own limit, far above what configurations nest.
  static constexpr size_t kMaxDepth = 64;

  struct Frame {
    json value;
    bool map = false;
    std::string anchor;
    size_t anchorDef = 0;
    std::string key;
    bool haveKey = false;
    bool flow = false;
    size_t column = 0;
  };

  // What an anchor names: the value, and for a scalar also the key it makes.
  struct Anchored {
    json value;
    bool scalar = false;
    std::string keyText;
  };

  // libyaml also breaks lines at NEL, LS and PS, and yaml-cpp reads a byte
  // order mark past the start as text.
  bool sameLineBreaks() const {
    for (const char* seq : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
      if (text_.find(seq) != std::string_view::npos) return false;
    }
    // yaml-cpp does not break lines at a carriage return on its own.
    for (size_t at = text_.find('\r'); at != std::string_view::npos;
         at = text_.find('\r', at + 1)) {
      if (at + 1 == text_.size() || text_[at + 1] != '\n') return false;
    }
    return text_.find("\xEF\xBB\xBF", 1) == std::string_view::npos;
  }

  // yaml-cpp writes the escapes \N and \_ as single bytes.
  static bool sameEscapes(const yaml_event_t& e) {
    if (e.data.scalar.style != YAML_DOUBLE_QUOTED_SCALAR_STYLE) return true;
    const std::string_view v(reinterpret_cast<const char*>(e.data.scalar.value),
                             e.data.scalar.length);
    return v.find("\xC2\x85") == std::string_view::npos &&
           v.find("\xC2\xA0") == std::string_view::npos;
  }

  // yaml-cpp drops the kept line breaks at the end of a folded scalar.
  bool sameFolding(const yaml_event_t& e) const {
    if (e.data.scalar.style != YAML_FOLDED_SCALAR_STYLE) return true;
    const std::string_view header = text_.substr(e.start_mark.index);
    return header.substr(0, header.find_first_of("\r\n")).find('+') == std::string_view::npos;
  }

  static bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
  }

  // Where the two parsers end a name or an entry differently, the text is
  // left to yaml-cpp: libyaml ends anchor names at more characters than
  // yaml-cpp does, and takes an entry of a block sequence that starts in the
  // column of its dash.
  bool sameNodeStart(const yaml_event_t& e, const unsigned char* anchor) const {
    if (!stack_.empty() && !stack_.back().flow && !stack_.back().map &&
        e.start_mark.column <= stack_.back().column) {
      return false;
    }
    if (!anchor) return true;
    const std::string_view name(reinterpret_cast<const char*>(anchor));
    const size_t at = e.start_mark.index;
    if (text_.substr(at, 1) != "&" || text_.substr(at + 1, name.size()) != name) return false;
    const size_t next = at + 1 + name.size();
    return next == text_.size() || isSpace(text_[next]);
  }

  bool sameAliasEnd(const yaml_event_t& e) const {
    const size_t next = e.end_mark.index;
    if (next >= text_.size() || isSpace(text_[next])) return true;
    return flowDepth_ > 0 && (text_[next] == ',' || text_[next] == ']' || text_[next] == '}');
  }

  static std::string text(const unsigned char* p) {
    return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
  }

  bool expectingKey() const {
    return !stack_.empty() && stack_.back().map && !stack_.back().haveKey;
  }

  // Hands a finished value to the open collection, or makes it the root.
  void place(json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return;
    }
    Frame& top = stack_.back();
    if (!top.map) {
      top.value.push_back(std::move(value));
      return;
    }
    top.value[std::move(top.key)] = std::move(value);
    top.haveKey = false;
  }

  void setKey(std::string key) {
    stack_.back().key = std::move(key);
    stack_.back().haveKey = true;
  }

  Step take(const yaml_event_t& e) {
    if (skipping_ && e.type != YAML_STREAM_END_EVENT && e.type != YAML_DOCUMENT_START_EVENT)
      return Step::more;
    switch (e.type) {
      case YAML_STREAM_START_EVENT:
        return Step::more;
      case YAML_DOCUMENT_START_EVENT:
        if (documents_ > 0) skipping_ = true;
        // Directives: yaml-cpp is stricter about their form, and tag handles
        // they rename are its to resolve.
        if (e.data.document_start.version_directive ||
            e.data.document_start.tag_directives.start != e.data.document_start.tag_directives.end)
          return Step::refuse;
        return Step::more;
      // Only the first document counts, and an empty stream is a null; the
      // rest of the stream must still parse, so that libyaml does not read
      // the tail of a broken text as a later document.
      case YAML_DOCUMENT_END_EVENT:
        ++documents_;
        return Step::more;
      case YAML_STREAM_END_EVENT:
        // A configuration is a mapping; other roots are rare and left to yaml-cpp.
        return root_.is_object() || root_.is_null() ? Step::done : Step::refuse;
      case YAML_ALIAS_EVENT: {
        if (!sameNodeStart(e, nullptr) || !sameAliasEnd(e)) return Step::refuse;
        auto it = anchors_.find(text(e.data.alias.anchor));
        if (it == anchors_.end()) return Step::refuse;
        if (expectingKey()) {
          if (!it->second.scalar) return Step::refuse;
          setKey(it->second.keyText);
          return Step::more;
        }
        place(it->second.value);
        return Step::more;
      }
      case YAML_SCALAR_EVENT: {
        const auto& s = e.data.scalar;
        if (!sameEscapes(e) || !sameFolding(e)) return Step::refuse;
        // Explicit tags are rare in configurations, and the two parsers
        // disagree on malformed ones.
        if (s.tag || !sameNodeStart(e, s.anchor)) return Step::refuse;
        const char* raw = reinterpret_cast<const char*>(s.value);
        const bool untaggedPlain = s.style == YAML_PLAIN_SCALAR_STYLE;
        // yaml-cpp reads an empty explicit key together with its value as the
        // key, and refuses many empty entries of flow collections.
        if (untaggedPlain && s.length == 0 && (expectingKey() || flowDepth_ > 0))
          return Step::refuse;
        // Plain and quoted texts over several lines: the parsers fold them
        // and end them differently.
        const bool block =
            s.style == YAML_LITERAL_SCALAR_STYLE || s.style == YAML_FOLDED_SCALAR_STYLE;
        if (!block && e.start_mark.line != e.end_mark.line) return Step::refuse;
        // A block text closed by the end of a text without a line break
        // keeps its trailing blanks in yaml-cpp.
        if (block && text_.back() != '\n' &&
            (text_.rfind('\n') == std::string_view::npos || e.end_mark.index > text_.rfind('\n')))
          return Step::refuse;
        std::string keyText;
        if (expectingKey() || s.anchor) {
          keyText = untaggedPlain && isNullText(raw, s.length) ? std::string("~")
                                                               : std::string(raw, s.length);
        }
        json value;
        if (!expectingKey() || s.anchor) {
          std::string str(raw, s.length);
          if (untaggedPlain) {
            value = plainScalar(std::move(str));
          } else {
            value = std::move(str);
          }
        }
        if (s.anchor) {
          const std::string name = text(s.anchor);
          anchors_[name] = Anchored{value, true, keyText};
          lastDef_[name] = ++defs_;
        }
        if (expectingKey()) {
          setKey(std::move(keyText));
        } else {
          place(std::move(value));
        }
        return Step::more;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        // A collection as a key is written out by yaml-cpp's emitter; deep
        // nesting meets yaml-cpp's depth limit.
        if (expectingKey() || stack_.size() >= kMaxDepth) return Step::refuse;
        Frame frame;
        frame.map = e.type == YAML_MAPPING_START_EVENT;
        if (frame.map ? e.data.mapping_start.tag : e.data.sequence_start.tag) return Step::refuse;
        const unsigned char* anchor =
            frame.map ? e.data.mapping_start.anchor : e.data.sequence_start.anchor;
        if (!sameNodeStart(e, anchor)) return Step::refuse;
        frame.flow = frame.map ? e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE
                               : e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE;
        frame.column = e.start_mark.column;
        if (frame.flow && flowDepth_++ == 0) flowStart_ = e.start_mark.index;
        frame.value = frame.map ? json::object() : json::array();
        if (anchor) {
          frame.anchor = text(anchor);
          // An alias inside its own anchor's collection would be a loop.
          anchors_.erase(frame.anchor);
          frame.anchorDef = lastDef_[frame.anchor] = ++defs_;
        }
        stack_.push_back(std::move(frame));
        return Step::more;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        if (flowDepth_ > 0 && --flowDepth_ == 0) {
          // yaml-cpp refuses a '?' inside a plain scalar of a flow collection
          // and libyaml reads some as keys: such text is left to yaml-cpp.
          const std::string_view flowText =
              text_.substr(flowStart_, e.end_mark.index - flowStart_);
          if (flowText.find('?') != std::string_view::npos) return Step::refuse;
        }
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        // A name given again inside the collection names that later node.
        if (!frame.anchor.empty() && lastDef_[frame.anchor] == frame.anchorDef)
          anchors_[frame.anchor] = Anchored{frame.value, false, {}};
        place(std::move(frame.value));
        return Step::more;
      }
      case YAML_NO_EVENT:
        break;
    }
    return Step::refuse;
  }

  std::string_view text_;
  int documents_ = 0;
  bool skipping_ = false;
  size_t flowDepth_ = 0;
  size_t flowStart_ = 0;
  yaml_parser_t parser_{};
  bool ok_ = false;
  std::vector<Frame> stack_;
  std::unordered_map<std::string, Anchored> anchors_;
  // Which definition of each anchor name came last, in document order.
  std::unordered_map<std::string, size_t> lastDef_;
  size_t defs_ = 0;
  json root_;
};

}  // namespace

namespace yaml_detail {

std::optional<json> readWithEvents(const std::string& text) {
  EventReader reader(text);
  return reader.read();
}

YamlResult readWithTree(const std::string& text) {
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

}  // namespace yaml_detail

YamlResult yamlToJson(const std::string& text) {
  if (std::optional<json> value = yaml_detail::readWithEvents(text)) {
    YamlResult result;
    result.ok = true;
    result.value = std::move(*value);
    return result;
  }
  return yaml_detail::readWithTree(text);
}

}  // namespace devcore
