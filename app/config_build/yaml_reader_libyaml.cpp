#include <yaml.h>

#include <new>

#include "config_build/yaml_reader.h"
#include "config_build/yaml_reader_backends.h"
#include "config_build/yaml_tree_builder.h"

namespace quorvex::yaml_detail {
namespace {

Mark markOf(const yaml_mark_t& m) {
  return Mark{static_cast<int>(m.line) + 1, static_cast<int>(m.column) + 1};
}

std::string_view textOf(const yaml_char_t* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

class Parser {
 public:
  explicit Parser(std::string_view text) {
    if (!yaml_parser_initialize(&parser_)) throw std::bad_alloc();
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
  }
  ~Parser() { yaml_parser_delete(&parser_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // The next event; the caller deletes it.
  void next(yaml_event_t& event) {
    if (yaml_parser_parse(&parser_, &event)) return;
    if (parser_.error == YAML_MEMORY_ERROR) throw std::bad_alloc();
    std::string message = parser_.problem ? parser_.problem : "cannot read the text";
    if (parser_.context) message = std::string(parser_.context) + ": " + message;
    Mark at = parser_.error == YAML_READER_ERROR ? Mark{} : markOf(parser_.problem_mark);
    throw LibyamlRefused(message, at.line, at.column);
  }

 private:
  yaml_parser_t parser_;
};

bool isAnchorChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == '-';
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The next '&', '*' or '!' from `from`, npos when none. By hand: the
// standard search for one of a set calls memchr over the set once per byte
// of the text.
size_t nextAnchorOrTag(std::string_view text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '&' || c == '*' || c == '!') return i;
  }
  return std::string_view::npos;
}

// Two spots where libyaml, valid text notwithstanding, reads other than
// yaml-cpp did: it ends an anchor or alias name at the first character
// outside [0-9A-Za-z_-] and takes one of ?:%@` right after it as the next
// token, where yaml-cpp reads on; and after an anchor or tag in a flow list
// it takes a plain text starting with ':' for a key and a value. Such text
// goes to yaml-cpp. The check is loose (it also fires inside texts) since a
// false alarm costs only speed; each character is looked at a bounded
// number of times.
bool libyamlMayReadOtherwise(std::string_view text, size_t firstAnchorOrTag) {
  size_t i = firstAnchorOrTag;
  while (i != std::string_view::npos) {
    size_t end = i + 1;
    if (text[i] == '!') {
      while (end < text.size() && !isBlank(text[end]) &&
             std::string_view(",[]{}!&*").find(text[end]) == std::string_view::npos)
        ++end;
    } else {
      while (end < text.size() && isAnchorChar(text[end])) ++end;
      if (end > i + 1 && end < text.size() &&
          std::string_view("?:%@`").find(text[end]) != std::string_view::npos)
        return true;
    }
    size_t k = end;
    while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
    if (k > end && k + 1 < text.size() && text[k] == ':' && !isBlank(text[k + 1])) return true;
    i = nextAnchorOrTag(text, end);
  }
  return false;
}

struct EventGuard {
  yaml_event_t& event;
  ~EventGuard() { yaml_event_delete(&event); }
};

}  // namespace

ConfigValue parseWithLibyaml(std::string_view text) {
  const TextFacts facts = scanText(text);
  if (facts.firstAnchorOrTag != std::string_view::npos &&
      libyamlMayReadOtherwise(text, facts.firstAnchorOrTag))
    throw LibyamlRefused("text libyaml may read otherwise", 0, 0);
  if (std::optional<ConfigValue> direct = parseDirect(text, facts)) return std::move(*direct);
  return parseLibyamlEvents(text);
}

ConfigValue parseLibyamlEvents(std::string_view text) {
  Parser parser(text);
  TreeBuilder builder;
  int documents = 0;
  for (;;) {
    yaml_event_t event;
    parser.next(event);
    EventGuard guard{event};
    switch (event.type) {
      case YAML_STREAM_END_EVENT:
        if (!builder.done()) return nullptr;
        return builder.take();
      case YAML_DOCUMENT_START_EVENT:
        if (++documents > 1) throw YamlError("expected a single document, found more");
        break;
      case YAML_SCALAR_EVENT: {
        const auto& s = event.data.scalar;
        ScalarKind kind = s.tag                                ? kindOfTag(textOf(s.tag))
                          : s.style == YAML_PLAIN_SCALAR_STYLE ? ScalarKind::plain
                                                               : ScalarKind::text;
        builder.scalar(std::string(reinterpret_cast<const char*>(s.value), s.length), kind,
                       textOf(s.anchor), markOf(event.start_mark));
        break;
      }
      case YAML_ALIAS_EVENT:
        builder.alias(textOf(event.data.alias.anchor), markOf(event.start_mark));
        break;
      case YAML_SEQUENCE_START_EVENT:
        builder.startList(textOf(event.data.sequence_start.anchor), markOf(event.start_mark));
        break;
      case YAML_SEQUENCE_END_EVENT:
        builder.endList();
        break;
      case YAML_MAPPING_START_EVENT:
        builder.startMap(textOf(event.data.mapping_start.anchor), markOf(event.start_mark));
        break;
      case YAML_MAPPING_END_EVENT:
        builder.endMap();
        break;
      default:
        break;
    }
  }
}

}  // namespace quorvex::yaml_detail
