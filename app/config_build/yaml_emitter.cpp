#include "config_build/yaml_emitter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <type_traits>

#include "foundation/async/worker.h"
#include "foundation/job_heap.h"

namespace quorvex {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length and the code point,
// or length 0 for an invalid sequence.
size_t decodeUtf8(std::string_view s, size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t len = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Characters that cannot stand raw inside a double-quoted scalar without
// changing what a reader sees: C0 controls except tab, DEL, C1 controls,
// the Unicode line and paragraph separators and the byte order mark.
bool needsEscape(char32_t cp) {
  return (cp < 0x20 && cp != '\t') || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0xFEFF;
}

void appendHex(std::string& out, char32_t cp, int digits) {
  static const char* hex = "0123456789ABCDEF";
  for (int d = digits - 1; d >= 0; --d) out.push_back(hex[(cp >> (4 * d)) & 0xF]);
}

void appendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    // A run of characters that stand raw (printable ASCII other than the
    // quote and the backslash, and whole UTF-8 sequences that need no
    // escape) goes in whole: names are mostly such runs, CJK included.
    size_t run = i;
    while (run < s.size()) {
      const auto b = static_cast<unsigned char>(s[run]);
      if (b < 0x80) {
        if (b < 0x20 || b == 0x7F || b == '"' || b == '\\') break;
        ++run;
        continue;
      }
      char32_t cp = 0;
      const size_t len = decodeUtf8(s, run, cp);
      if (len == 0 || needsEscape(cp)) break;
      run += len;
    }
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      if (i == s.size()) break;
    }
    const char c = s[i];
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
      ++i;
      continue;
    }
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out.push_back(c);
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t len = decodeUtf8(s, i, cp);
    if (len == 0) {
      // Not UTF-8: a reader could not take it back; write the replacement.
      out.append("\xEF\xBF\xBD");
      ++i;
      continue;
    }
    if (!needsEscape(cp)) {
      out.append(s.substr(i, len));
    } else if (cp == '\n') {
      out.append("\\n");
    } else if (cp == '\r') {
      out.append("\\r");
    } else if (cp < 0x100) {
      out.append("\\x");
      appendHex(out, cp, 2);
    } else {
      out.append("\\u");
      appendHex(out, cp, 4);
    }
    i += len;
  }
  out.push_back('"');
}

// A literal block reproduces the text exactly only when every character can
// stand raw, the first line with content does not start with a blank (it
// fixes the indentation), and the ending is one line feed or none.
bool literalBlockIsExact(std::string_view s) {
  // Every text value is asked, and most are short names and addresses: a
  // loop in place costs less than the library's search call there.
  if (s.size() < 64) {
    if (std::none_of(s.begin(), s.end(), [](char c) { return c == '\n'; })) return false;
  } else if (s.find('\n') == std::string_view::npos) {
    return false;
  }
  std::string_view body = s;
  if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  if (body.empty() || body.back() == '\n') return false;
  size_t lastLine = body.rfind('\n');
  std::string_view last = body.substr(lastLine == std::string_view::npos ? 0 : lastLine + 1);
  if (last.find_first_not_of(" \t") == std::string_view::npos) return false;
  bool sawContent = false;
  bool lineStart = true;
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t len = decodeUtf8(s, i, cp);
    if (len == 0) return false;
    if (cp == '\n') {
      lineStart = true;
      i += len;
      continue;
    }
    if (needsEscape(cp)) return false;
    if (lineStart && !sawContent) {
      if (cp == ' ' || cp == '\t') return false;
      sawContent = true;
    }
    lineStart = false;
    i += len;
  }
  return true;
}

bool isYesNoWord(std::string_view s) {
  // Views, not C texts: every key is checked, and a C text would be measured
  // on each comparison.
  static constexpr std::string_view words[] = {
      "y",     "Y",     "yes",  "Yes",  "YES",  "n",   "N",    "no",   "No",   "NO",
      "on",    "On",    "ON",   "off",  "Off",  "OFF", "true", "True", "TRUE", "false",
      "False", "FALSE", "null", "Null", "NULL", "~",   "<<",   "="};
  if (s.empty() || s.size() > 5) return false;
  // Most keys start with another character (port, udp, sni, path) and need
  // no comparison at all.
  switch (s[0]) {
    case 'y':
    case 'Y':
    case 'n':
    case 'N':
    case 'o':
    case 'O':
    case 't':
    case 'T':
    case 'f':
    case 'F':
    case '~':
    case '<':
    case '=':
      break;
    default:
      return false;
  }
  // The first character before the rest: four-letter keys such as name
  // and type would otherwise each be compared in full with six words.
  for (std::string_view w : words)
    if (w.size() == s.size() && w[0] == s[0] && s == w) return true;
  return false;
}

// Texts made only of digits, signs, dots, underscores, colons and number
// letters could read as a number, a date or a base-60 value under one of
// the YAML versions in use.
bool looksNumeric(std::string_view s) {
  const bool signOrDot = !s.empty() && (s[0] == '.' || s[0] == '-' || s[0] == '+');
  if (signOrDot &&
      (s == ".inf" || s == ".Inf" || s == ".INF" || s == "-.inf" || s == "+.inf" || s == "-.Inf" ||
       s == "-.INF" || s == "+.Inf" || s == "+.INF" || s == ".nan" || s == ".NaN" || s == ".NAN"))
    return true;
  bool digit = false;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      digit = true;
      continue;
    }
    if (c == '+' || c == '-' || c == '.' || c == '_' || c == ':' || c == 'e' || c == 'E' ||
        c == 'x' || c == 'X' || c == 'o' || c == 'O' || c == 'b' || c == 'B' ||
        (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
      continue;
    return false;
  }
  return digit;
}

void appendKey(std::string& out, std::string_view key) {
  if (isPlainSafeKey(key))
    out.append(key);
  else
    appendQuoted(out, key);
}

void appendNumber(std::string& out, const ConfigValue& v) {
  char buf[64];
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    auto r = std::to_chars(buf, buf + sizeof buf, v.get<int64_t>());
    out.append(buf, r.ptr);
  } else if (v.is_number_unsigned()) {
    auto r = std::to_chars(buf, buf + sizeof buf, v.get<uint64_t>());
    out.append(buf, r.ptr);
  } else {
    const double d = v.get<double>();
    if (std::isnan(d)) {
      out.append(".nan");
    } else if (std::isinf(d)) {
      out.append(d > 0 ? ".inf" : "-.inf");
    } else {
      auto r = std::to_chars(buf, buf + sizeof buf, d);
      std::string_view t(buf, r.ptr - buf);
      out.append(t);
      // Keep it a float when read back: 1.0 must not become the integer 1.
      if (t.find_first_of(".eE") == std::string_view::npos) out.append(".0");
    }
  }
}

void indentTo(std::string& out, size_t n) {
  out.append(n, ' ');
}

// The writer either reads the tree or takes it: taking it, each value is
// freed right after it is written, while its memory is still in the cache,
// instead of in a second walk over a tree larger than the cache.
template <bool kTake>
using Tree = std::conditional_t<kTake, ConfigValue&, const ConfigValue&>;
template <bool kTake>
using Items = std::conditional_t<kTake, ConfigValue::array_t&, const ConfigValue::array_t&>;
template <bool kTake>
using Entries = std::conditional_t<kTake, ConfigValue::object_t&, const ConfigValue::object_t&>;

template <bool kTake>
void emitMap(std::string& out, Tree<kTake> map, size_t indent);
template <bool kTake>
void emitList(std::string& out, Tree<kTake> list, size_t indent);

// Frees a value written: a map or list whose values are freed already is
// emptied first, so freeing it gathers nothing.
template <bool kTake>
void release(Tree<kTake> v) {
  if constexpr (kTake) {
    if (v.is_object())
      v.template get_ref<ConfigValue::object_t&>().clear();
    else if (v.is_array())
      v.template get_ref<ConfigValue::array_t&>().clear();
    v = nullptr;
  }
}

// A large text grows four-fold ahead of what is written rather than
// two-fold as it is written: each growth copies the text into fresh pages,
// and a doubling text has touched twice its final size by the end. Room
// reserved and never written is never touched. Small texts grow as usual.
constexpr size_t kRoomAhead = 4096;
constexpr size_t kGrowAheadFrom = size_t{1} << 20;
void makeRoom(std::string& out) {
  if (out.capacity() < kGrowAheadFrom || out.capacity() - out.size() >= kRoomAhead) return;
  out.reserve(out.capacity() * 4);
}

bool isNonEmptyCollection(const ConfigValue& v) {
  return (v.is_object() || v.is_array()) && !v.empty();
}

// Writes a value that stays on the current line (block scalar bodies follow
// on lines indented by bodyIndent), ending with a line feed.
void emitInline(std::string& out, const ConfigValue& v, size_t bodyIndent, bool allowBlock) {
  switch (v.type()) {
    case ConfigValue::value_t::null:
      out.append("null\n");
      return;
    case ConfigValue::value_t::boolean:
      out.append(v.get<bool>() ? "true\n" : "false\n");
      return;
    case ConfigValue::value_t::number_integer:
    case ConfigValue::value_t::number_unsigned:
    case ConfigValue::value_t::number_float:
      appendNumber(out, v);
      out.push_back('\n');
      return;
    case ConfigValue::value_t::array:
      out.append("[]\n");
      return;
    case ConfigValue::value_t::object:
      out.append("{}\n");
      return;
    case ConfigValue::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      if (s.empty()) {
        out.append("\"\"\n");
        return;
      }
      if (allowBlock && literalBlockIsExact(s)) {
        std::string_view body = s;
        const bool keep = body.back() == '\n';
        if (keep) body.remove_suffix(1);
        out.append(keep ? "|\n" : "|-\n");
        size_t start = 0;
        while (start <= body.size()) {
          size_t end = body.find('\n', start);
          if (end == std::string_view::npos) end = body.size();
          std::string_view line = body.substr(start, end - start);
          if (!line.empty()) {
            indentTo(out, bodyIndent);
            out.append(line);
          }
          out.push_back('\n');
          start = end + 1;
        }
        return;
      }
      appendQuoted(out, s);
      out.push_back('\n');
      return;
    }
    default:
      // Binary values never occur in a configuration.
      throw std::invalid_argument("value kind cannot be written as YAML");
  }
}

template <bool kTake>
void emitMap(std::string& out, Tree<kTake> map, size_t indent) {
  bool first = true;
  for (auto& [key, v] : map.template get_ref<Entries<kTake>>()) {
    makeRoom(out);
    if (!first) indentTo(out, indent);
    first = false;
    appendKey(out, key);
    if (isNonEmptyCollection(v)) {
      out.append(":\n");
      indentTo(out, indent + 2);
      if (v.is_object())
        emitMap<kTake>(out, v, indent + 2);
      else
        emitList<kTake>(out, v, indent + 2);
    } else {
      out.append(": ");
      emitInline(out, v, indent + 2, true);
      release<kTake>(v);
    }
  }
  release<kTake>(map);
}

template <bool kTake>
void emitList(std::string& out, Tree<kTake> list, size_t indent) {
  bool first = true;
  const auto& items = list.template get_ref<const ConfigValue::array_t&>();
  for (size_t i = 0; i < items.size(); ++i) {
    config::prefetchAhead(items, i);
    auto& v = list.template get_ref<Items<kTake>>()[i];
    makeRoom(out);
    if (!first) indentTo(out, indent);
    first = false;
    out.append("- ");
    if (v.is_object() && !v.empty())
      emitMap<kTake>(out, v, indent + 2);
    else if (v.is_array() && !v.empty())
      emitList<kTake>(out, v, indent + 2);
    else
      emitInline(out, v, indent + 2, true);
    release<kTake>(v);
  }
  release<kTake>(list);
}

template <bool kTake>
std::string emitTree(Tree<kTake> value) {
  std::string out;
  if (value.is_object() && !value.empty()) {
    emitMap<kTake>(out, value, 0);
  } else if (value.is_array() && !value.empty()) {
    emitList<kTake>(out, value, 0);
  } else {
    // A lone root scalar never uses a block: its body would sit at column 0.
    emitInline(out, value, 0, false);
    release<kTake>(value);
  }
  return out;
}

}  // namespace

namespace {

// Per byte: whether it keeps a key from standing plain wherever it is
// (kAnywhere) or at the key's start (kAtStart, which also holds the
// former). Keys are checked one table read a byte: every key of every
// node is written.
enum : unsigned char { kPlain = 0, kAtStart = 1, kAnywhere = 2 };
struct KeyBytes {
  unsigned char kind[256];
  constexpr KeyBytes() : kind() {
    for (int c = 0; c < 256; ++c) kind[c] = (c < 0x20 || c >= 0x7F) ? kAnywhere : kPlain;
    for (unsigned char c : std::string_view(",[]{}#\"'\\`")) kind[c] = kAnywhere;
    for (unsigned char c : std::string_view("-?:&*!|>%@ ")) kind[c] = kAtStart;
  }
};
constexpr KeyBytes kKeyBytes;

}  // namespace

bool isPlainSafeKey(std::string_view key) {
  if (key.empty()) return false;
  if (kKeyBytes.kind[static_cast<unsigned char>(key.front())] != kPlain) return false;
  if (key.back() == ' ' || key.back() == ':' || key.starts_with("...")) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    // Printable ASCII only; anything else is quoted.
    if (kKeyBytes.kind[c] == kAnywhere) return false;
    if (c == ':' && i + 1 < key.size() && key[i + 1] == ' ') return false;
  }
  if (isYesNoWord(key) || looksNumeric(key)) return false;
  return true;
}

std::string toYamlText(const ConfigValue& value) {
  return emitTree<false>(value);
}

std::string toYamlText(ConfigValue&& value) {
  ConfigValue taken = std::move(value);
  return emitTree<true>(taken);
}

QCoro::Task<std::string> toYamlTextAsync(ConfigValue value) {
  auto input = std::make_shared<ConfigValue>(std::move(value));
  // The tree is freed on the worker as well, as it is written: the caller's
  // frame would otherwise hold the last reference.
  QCoro::Task<std::string> emitting =
      runOnWorker([input] { return runAsJob([&] { return toYamlText(std::move(*input)); }); });
  co_return co_await std::move(emitting);
}

}  // namespace quorvex
