// The direct reader: the block and one-line flow YAML that subscriptions
// and settings are written in, read straight from the text into the tree
// builder. No events, no token copies: a scalar becomes its text in one
// step. It reads only what it is sure libyaml reads the same way; at the
// first thing it is not sure of (anchors, tags, block or multi-line scalars,
// escapes beyond the common ones, tabs, carriage returns, a collection
// spread over lines, anything libyaml would refuse) it gives up and the text
// goes to libyaml whole.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "config_build/yaml_reader.h"
#include "config_build/yaml_reader_backends.h"
#include "config_build/yaml_tree_builder.h"

namespace quorvex::yaml_detail {
namespace {

// Thrown where the reader gives up; caught in parseDirect only.
struct NotMine {};

// libyaml's limit on a key written without "?" is 1024 characters.
constexpr size_t kLongestKey = 1000;

constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;

// For eight ASCII characters (no high bit set): the high bit of each one
// equal to `c`, exactly (no carry crosses from one character to the next).
uint64_t asciiEqual(uint64_t w, char c) {
  const uint64_t x = w ^ (kOnes * static_cast<unsigned char>(c));
  return ~(x + kOnes * 0x7f) & kHighs;
}

// The same for each one below 0x20.
uint64_t asciiBelowSpace(uint64_t w) {
  return ~(w + kOnes * 0x60) & kHighs;
}

}  // namespace

// One pass over the text for both questions asked of every text.
TextFacts scanText(std::string_view text) {
  TextFacts facts;
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* p = begin;
  const auto* end = p + text.size();
  auto noteMark = [&](unsigned c) {
    if ((c == '&' || c == '*' || c == '!') && facts.firstAnchorOrTag == std::string_view::npos)
      facts.firstAnchorOrTag = static_cast<size_t>(p - begin);
  };
  bool plain = true;
  while (p < end) {
    // Eight characters at a time while they are printable ASCII or '\n'
    // (and, until one is found, none is '&', '*' or '!').
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & kHighs) break;
      uint64_t odd = (asciiBelowSpace(w) & ~asciiEqual(w, '\n')) | asciiEqual(w, 0x7f);
      if (facts.firstAnchorOrTag == std::string_view::npos)
        odd |= asciiEqual(w, '&') | asciiEqual(w, '*') | asciiEqual(w, '!');
      if (odd) break;
      p += 8;
    }
    if (p >= end) break;
    const unsigned c = *p;
    if (c < 0x80) {
      if ((c < 0x20 && c != '\n') || c == 0x7f) plain = false;
      noteMark(c);
      ++p;
      continue;
    }
    unsigned cp = 0;
    int more = 0;
    if (c >= 0xc2 && c <= 0xdf) {
      cp = c & 0x1f;
      more = 1;
    } else if (c >= 0xe0 && c <= 0xef) {
      cp = c & 0x0f;
      more = 2;
    } else if (c >= 0xf0 && c <= 0xf4) {
      cp = c & 0x07;
      more = 3;
    }
    bool ok = more > 0 && end - p > more;
    for (int k = 1; ok && k <= more; ++k) {
      if ((p[k] & 0xc0) != 0x80) ok = false;
      cp = (cp << 6) | (p[k] & 0x3f);
    }
    if (ok) {
      const bool shortest = more == 1 || (more == 2 && cp >= 0x800) || (more == 3 && cp >= 0x10000);
      const bool printable = (cp >= 0xa0 && cp <= 0xd7ff && cp != 0x2028 && cp != 0x2029) ||
                             (cp >= 0xe000 && cp <= 0xfffd && cp != 0xfeff) ||
                             (cp >= 0x10000 && cp <= 0x10ffff);
      ok = shortest && printable;
    }
    if (!ok) {
      plain = false;
      ++p;
      continue;
    }
    p += more + 1;
  }
  facts.plainCharacters = plain;
  return facts;
}

namespace {

bool isFlowIndicator(char c) {
  return c == ',' || c == '[' || c == ']' || c == '{' || c == '}';
}

class DirectReader {
 public:
  DirectReader(std::string_view text, TreeBuilder& builder) : t_(text), b_(builder) {}

  void document() {
    skipBlankLines();
    if (atEnd()) throw NotMine{};
    const size_t col = column();
    if (col == 0 && (startsDocumentMarker() || t_[pos_] == '%')) throw NotMine{};
    block(col);
    skipBlankLines();
    if (!atEnd()) throw NotMine{};
  }

 private:
  bool atEnd() const { return pos_ >= t_.size(); }
  char at(size_t i) const { return i < t_.size() ? t_[i] : '\0'; }
  char cur() const { return at(pos_); }
  // End of line or text.
  bool isBreak(char c) const { return c == '\n' || c == '\0'; }
  bool isBlankOrBreak(char c) const { return c == ' ' || isBreak(c); }

  size_t column() const { return pos_ - lineStart_; }

  bool startsDocumentMarker() const {
    const std::string_view rest = t_.substr(pos_);
    return (rest.substr(0, 3) == "---" || rest.substr(0, 3) == "...") &&
           isBlankOrBreak(at(pos_ + 3));
  }

  void skipSpaces() {
    while (cur() == ' ') ++pos_;
  }

  // Past the line break (or to the end of the text).
  void nextLine() {
    const size_t nl = t_.find('\n', pos_);
    if (nl == std::string_view::npos) {
      pos_ = t_.size();
    } else {
      pos_ = nl + 1;
      lineStart_ = pos_;
    }
  }

  // After a node: nothing but spaces and a comment up to the line's end.
  void endOfLine() {
    skipSpaces();
    if (cur() == '#' || isBreak(cur())) {
      nextLine();
      return;
    }
    throw NotMine{};
  }

  // To the first character of the next line that holds something other
  // than spaces or a comment; at the end of the text when none does.
  void skipBlankLines() {
    while (!atEnd()) {
      skipSpaces();
      if (cur() == '#' || isBreak(cur())) {
        nextLine();
        continue;
      }
      if (column() == 0 && (startsDocumentMarker() || cur() == '%')) throw NotMine{};
      return;
    }
  }

  // At a line's first character: whether it starts a list entry.
  bool atEntry() const { return cur() == '-' && isBlankOrBreak(at(pos_ + 1)); }

  // The next content line's indentation, or -1 at the end of the text.
  long nextIndent() {
    skipBlankLines();
    if (atEnd()) return -1;
    return static_cast<long>(column());
  }

  // A block node whose first character is at column `col` (pos_ there).
  void block(size_t col) {
    if (atEntry())
      list(col);
    else
      map(col);
  }

  // A block list at `col`: pos_ at its first "-".
  void list(size_t col) {
    b_.startList({}, {});
    for (;;) {
      ++pos_;  // the "-"
      skipSpaces();
      if (cur() == '#' || isBreak(cur())) {
        nextLine();
        const long n = nextIndent();
        if (n > static_cast<long>(col))
          block(static_cast<size_t>(n));
        else
          b_.scalar(std::string(), ScalarKind::plain, {}, {});
      } else {
        inlineNode(col);
      }
      const long n = nextIndent();
      if (n == static_cast<long>(col) && atEntry()) continue;
      if (n > static_cast<long>(col)) throw NotMine{};
      break;
    }
    b_.endList();
  }

  // A list entry's node written on the entry's own line, at pos_; `parent`
  // is the list's column. Ends at the start of the next content line.
  void inlineNode(size_t parent) {
    const size_t col = column();
    if (atEntry()) {
      list(col);
      return;
    }
    if (cur() == '[' || cur() == '{') {
      flowCollection(0);
      endOfLine();
      afterInlineValue(parent);
      return;
    }
    // A scalar, or the first key of a map that starts here: read once.
    std::string text;
    if (cur() == '\'' || cur() == '"') {
      const size_t start = pos_;
      quoted(text);
      const size_t after = pos_;
      skipSpaces();
      if (pos_ - start > kLongestKey) throw NotMine{};
      if (cur() == ':' && isBlankOrBreak(at(pos_ + 1))) {
        ++pos_;
        mapFromKey(col, std::move(text), ScalarKind::text);
        return;
      }
      pos_ = after;
      endOfLine();
      b_.scalar(std::move(text), ScalarKind::text, {}, {});
      afterInlineValue(parent);
      return;
    }
    ScalarKind kind;
    size_t scalarEnd = 0;
    if (blockKeyAhead(text, kind, &scalarEnd)) {
      mapFromKey(col, std::move(text), kind);
      return;
    }
    size_t last = scalarEnd;
    while (last > pos_ && t_[last - 1] == ' ') --last;
    text.assign(t_.substr(pos_, last - pos_));
    pos_ = scalarEnd;
    endOfLine();
    b_.scalar(std::move(text), ScalarKind::plain, {}, {});
    afterInlineValue(parent);
  }

  // Whether a key and its ":" start at pos_; if so reads the key, leaving
  // pos_ after the ":". Otherwise pos_ is left where it was, and for a plain
  // text `scalarEnd` (when given) is where it ends: the line's end or its
  // comment.
  bool blockKeyAhead(std::string& text, ScalarKind& kind, size_t* scalarEnd = nullptr) {
    const size_t start = pos_;
    if (cur() == '\'' || cur() == '"') {
      quoted(text);
      skipSpaces();
      if (pos_ - start > kLongestKey) throw NotMine{};
      if (cur() == ':' && isBlankOrBreak(at(pos_ + 1))) {
        ++pos_;
        kind = ScalarKind::text;
        return true;
      }
      pos_ = start;
      return false;
    }
    checkPlainStart(false);
    // A key is one line of plain text up to ": " (or ":" at the line's end).
    size_t i = pos_;
    for (;; ++i) {
      const char c = at(i);
      if (isBreak(c) || (c == ' ' && at(i + 1) == '#')) {
        if (scalarEnd) *scalarEnd = i;
        pos_ = start;
        return false;
      }
      if (c == ':' && isBlankOrBreak(at(i + 1))) break;
    }
    size_t last = i;
    while (last > pos_ && t_[last - 1] == ' ') --last;
    if (last - pos_ > kLongestKey) throw NotMine{};
    text.assign(t_.substr(pos_, last - pos_));
    kind = ScalarKind::plain;
    pos_ = i + 1;
    return true;
  }

  // A block map at `col`: pos_ at its first key.
  void map(size_t col) {
    std::string text;
    ScalarKind kind;
    if (!blockKeyAhead(text, kind)) throw NotMine{};
    mapFromKey(col, std::move(text), kind);
  }

  // A block map at `col` whose first key was read, pos_ after its ":".
  void mapFromKey(size_t col, std::string key, ScalarKind kind) {
    b_.startMap({}, {});
    for (;;) {
      b_.scalar(std::move(key), kind, {}, {});
      mapValue(col);
      const long n = nextIndent();
      if (n < static_cast<long>(col)) break;
      if (n > static_cast<long>(col) || atEntry()) throw NotMine{};
      key.clear();
      if (!blockKeyAhead(key, kind)) throw NotMine{};
    }
    b_.endMap();
  }

  // The value after a key's ":" in a map at `col`.
  void mapValue(size_t col) {
    skipSpaces();
    if (cur() == '#' || isBreak(cur())) {
      nextLine();
      const long n = nextIndent();
      if (n > static_cast<long>(col))
        block(static_cast<size_t>(n));
      else if (n == static_cast<long>(col) && atEntry())
        list(col);
      else
        b_.scalar(std::string(), ScalarKind::plain, {}, {});
      return;
    }
    if (cur() == '[' || cur() == '{') {
      flowCollection(0);
      endOfLine();
      afterInlineValue(col);
      return;
    }
    blockScalarValue(col);
  }

  // A scalar that ends its line, in a block whose parent node is at
  // `parent`.
  void blockScalarValue(size_t parent) {
    if (cur() == '\'' || cur() == '"') {
      std::string text;
      quoted(text);
      endOfLine();
      b_.scalar(std::move(text), ScalarKind::text, {}, {});
      afterInlineValue(parent);
      return;
    }
    checkPlainStart(false);
    const size_t start = pos_;
    size_t i = pos_;
    for (;; ++i) {
      const char c = at(i);
      if (isBreak(c) || (c == ' ' && at(i + 1) == '#')) break;
      // "a: b: c" is no map libyaml reads.
      if (c == ':' && isBlankOrBreak(at(i + 1))) throw NotMine{};
    }
    size_t last = i;
    while (last > start && t_[last - 1] == ' ') --last;
    pos_ = i;
    std::string text(t_.substr(start, last - start));
    endOfLine();
    b_.scalar(std::move(text), ScalarKind::plain, {}, {});
    afterInlineValue(parent);
  }

  // A value written on its key's or entry's line: a deeper line after it
  // would continue it (a scalar over several lines) or be an error.
  void afterInlineValue(size_t parent) {
    const long n = nextIndent();
    if (n > static_cast<long>(parent)) throw NotMine{};
  }

  // What may start a plain scalar here; an indicator gives up.
  void checkPlainStart(bool flow) {
    const char c = cur();
    switch (c) {
      case '-':
      case '?':
      case ':': {
        const char n = at(pos_ + 1);
        const bool plainAfter =
            (n >= '0' && n <= '9') || n == '.' || (n >= 'a' && n <= 'z') || (n >= 'A' && n <= 'Z');
        if (c != '-' || !plainAfter) throw NotMine{};
        return;
      }
      case ',':
      case '[':
      case ']':
      case '{':
      case '}':
      case '#':
      case '&':
      case '*':
      case '!':
      case '|':
      case '>':
      case '\'':
      case '"':
      case '%':
      case '@':
      case '`':
      case ' ':
      case '\n':
      case '\0':
        throw NotMine{};
      default:
        (void)flow;
        return;
    }
  }

  // The first of two or three characters from `from`. By hand: the
  // standard search for one of a set calls memchr once per character.
  size_t findEither(size_t from, char a, char b, char c = '\n') const {
    for (size_t i = from; i < t_.size(); ++i) {
      const char x = t_[i];
      if (x == a || x == b || x == c) return i;
    }
    return std::string_view::npos;
  }

  // A quoted scalar on one line, pos_ at its opening quote; leaves pos_
  // after the closing one.
  void quoted(std::string& out) {
    const char q = cur();
    ++pos_;
    out.clear();
    if (q == '\'') {
      for (;;) {
        const size_t close = findEither(pos_, '\'', '\n');
        if (close == std::string_view::npos || t_[close] == '\n') throw NotMine{};
        out.append(t_.substr(pos_, close - pos_));
        pos_ = close + 1;
        if (cur() != '\'') return;
        out.push_back('\'');
        ++pos_;
      }
    }
    for (;;) {
      const size_t stop = findEither(pos_, '"', '\n', '\\');
      if (stop == std::string_view::npos || t_[stop] == '\n') throw NotMine{};
      out.append(t_.substr(pos_, stop - pos_));
      pos_ = stop + 1;
      if (t_[stop] == '"') return;
      switch (cur()) {
        case '\\':
        case '"':
          out.push_back(cur());
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'r':
          out.push_back('\r');
          break;
        default:
          throw NotMine{};
      }
      ++pos_;
    }
  }

  // A flow list or map on one line, pos_ at its bracket; leaves pos_ after
  // the closing one.
  void flowCollection(size_t depth) {
    if (cur() == '[') {
      ++pos_;
      b_.startList({}, {});
      skipSpaces();
      if (cur() == ']') {
        ++pos_;
        b_.endList();
        return;
      }
      for (;;) {
        flowNode(depth);
        skipSpaces();
        if (cur() == ',') {
          ++pos_;
          skipSpaces();
          if (cur() == ']') throw NotMine{};
          continue;
        }
        if (cur() != ']') throw NotMine{};
        ++pos_;
        break;
      }
      b_.endList();
      return;
    }
    ++pos_;  // '{'
    b_.startMap({}, {});
    skipSpaces();
    if (cur() == '}') {
      ++pos_;
      b_.endMap();
      return;
    }
    for (;;) {
      std::string key;
      ScalarKind kind = ScalarKind::text;
      if (cur() == '\'' || cur() == '"') {
        quoted(key);
        skipSpaces();
      } else {
        flowPlain(key);
        kind = ScalarKind::plain;
      }
      if (key.size() > kLongestKey) throw NotMine{};
      if (cur() != ':' || at(pos_ + 1) != ' ') throw NotMine{};
      pos_ += 2;
      b_.scalar(std::move(key), kind, {}, {});
      skipSpaces();
      if (cur() == ',' || cur() == '}') throw NotMine{};
      flowNode(depth);
      skipSpaces();
      if (cur() == ',') {
        ++pos_;
        skipSpaces();
        if (cur() == '}') throw NotMine{};
        continue;
      }
      if (cur() != '}') throw NotMine{};
      ++pos_;
      break;
    }
    b_.endMap();
  }

  void flowNode(size_t depth) {
    if (cur() == '[' || cur() == '{') {
      flowCollection(depth + 1);
      return;
    }
    std::string text;
    if (cur() == '\'' || cur() == '"') {
      quoted(text);
      b_.scalar(std::move(text), ScalarKind::text, {}, {});
      return;
    }
    flowPlain(text);
    b_.scalar(std::move(text), ScalarKind::plain, {}, {});
  }

  // A plain scalar inside a flow collection: up to a flow indicator, ": "
  // or the line's end; a ":" before a flow indicator or a comment gives up.
  void flowPlain(std::string& out) {
    checkPlainStart(true);
    const size_t start = pos_;
    size_t i = pos_;
    for (;; ++i) {
      const char c = at(i);
      if (isBreak(c)) throw NotMine{};
      if (isFlowIndicator(c)) break;
      if (c == ' ' && at(i + 1) == '#') throw NotMine{};
      if (c == ':') {
        // Within a text only before a letter, digit or "/" (an address, a
        // port); libyaml refuses some of the others.
        const char n = at(i + 1);
        if (n == ' ') break;
        const bool within =
            (n >= '0' && n <= '9') || (n >= 'a' && n <= 'z') || (n >= 'A' && n <= 'Z') || n == '/';
        if (!within) throw NotMine{};
      }
    }
    size_t last = i;
    while (last > start && t_[last - 1] == ' ') --last;
    out.assign(t_.substr(start, last - start));
    pos_ = i;
  }

  std::string_view t_;
  TreeBuilder& b_;
  size_t pos_ = 0;
  size_t lineStart_ = 0;
};

}  // namespace

std::optional<ConfigValue> parseDirect(std::string_view text, const TextFacts& facts) {
  if (!facts.plainCharacters) return std::nullopt;
  try {
    TreeBuilder builder;
    DirectReader(text, builder).document();
    if (!builder.done()) return std::nullopt;
    return builder.take();
  } catch (const NotMine&) {
    return std::nullopt;
  } catch (const YamlError&) {
    // The builder's refusals are told with libyaml's positions.
    return std::nullopt;
  }
}

std::optional<ConfigValue> parseDirect(std::string_view text) {
  return parseDirect(text, scanText(text));
}

}  // namespace quorvex::yaml_detail
