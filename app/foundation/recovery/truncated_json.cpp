/*
 * Reads a JSON object from the front in one forward pass and keeps the members completed before
 * the first damage. The reader descends through objects, lists and texts, and each level reports
 * whether its value was complete. A cut travels up through every open level, and on the way each
 * object keeps what it had already stored. Text is checked as UTF-8 before it is handed on as a
 * key or value.
 */
#include "foundation/recovery/truncated_json.h"

#include <QStringDecoder>
#include <cctype>
#include <string>

namespace quorvex {

namespace {

// Objects and lists each add one level, and so does JSON held inside a cut text, so this bounds
// the recursion as a whole.
constexpr int kMaxDepth = 256;

// A cut is the end of the bytes or anything malformed; the callers treat both alike.
enum class End { complete, cut };

bool validUtf8(const std::string& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The conversion runs when the result becomes a QString, so this unused text must exist before
  // hasError is asked. Stateless makes an unfinished sequence at the end an error as well.
  const QString text = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
  return !decoder.hasError();
}

// Drops a multi-byte sequence the cut left unfinished.
std::string withoutCutSequence(std::string bytes) {
  std::size_t i = bytes.size();
  int back = 0;
  // Steps back over continuation bytes to reach the lead byte. For 61 E2 82 it passes 82 and stops
  // after E2, which announces 3 bytes where only 2 are present, so the text is cut to 61.
  while (i > 0 && back < 4 && (static_cast<unsigned char>(bytes[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++back;
  }
  if (i > 0) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i - 1]);
    const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length > 1 && back + 1 < length) bytes.resize(i - 1);
  }
  return bytes;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Borrows its range, which must outlive it. The position only moves forward, and a reader that
// reported a cut is not read from again.
class PrefixReader {
 public:
  PrefixReader(const char* begin, const char* end) : p_(begin), end_(end) {}

  // The object at the reader; `out` holds its complete members either way.
  End object(Json& out, int depth) {
    out = Json::object();
    if (depth > kMaxDepth || !take('{')) return End::cut;
    blanks();
    if (take('}')) return End::complete;
    for (;;) {
      blanks();
      std::string key;
      if (string(key) != End::complete) return End::cut;
      blanks();
      if (!take(':')) return End::cut;
      blanks();
      Json value;
      // In {"a":{"b":1,"c":2 the inner object is cut at c but still holds b, so the result is
      // {"a":{"b":1}}. A cut list, number or literal leaves the value null, and its key is not
      // stored.
      if (this->value(value, depth + 1) != End::complete) {
        // What a cut nested object or settings text still holds stays.
        if ((value.is_object() && !value.empty()) || value.is_string()) out[key] = std::move(value);
        return End::cut;
      }
      // A repeated key takes the later value.
      out[key] = std::move(value);
      blanks();
      if (take(',')) continue;
      return take('}') ? End::complete : End::cut;
    }
  }

 private:
  End value(Json& out, int depth) {
    if (p_ >= end_) return End::cut;
    switch (*p_) {
      case '{': return object(out, depth);
      case '[': return list(out, depth);
      case '"': {
        std::string text;
        const End end = string(text);
        if (end == End::complete) {
          out = std::move(text);
          return end;
        }
        // A cut text that held an object's JSON keeps what of it is whole.
        std::size_t start = text.find_first_not_of(" \t\r\n");
        if (start != std::string::npos && text[start] == '{') {
          // Reads the unescaped text, not the outer bytes. If the text is {"a":1,"b":2 with its
          // end missing, the member becomes the string {"a":1}.
          PrefixReader inner(text.data() + start, text.data() + text.size());
          Json kept;
          inner.object(kept, depth + 1);
          if (!kept.empty()) out = kept.dump(-1, ' ', false, Json::error_handler_t::replace);
        }
        return End::cut;
      }
      case 't': return literal("true", Json(true), out);
      case 'f': return literal("false", Json(false), out);
      case 'n': return literal("null", Json(nullptr), out);
      default: return number(out);
    }
  }

  End list(Json& out, int depth) {
    // Items gather in a local, so a cut leaves the caller's value untouched and no shortened list
    // passes for a whole one.
    Json items = Json::array();
    if (depth > kMaxDepth || !take('[')) return End::cut;
    blanks();
    if (take(']')) {
      out = std::move(items);
      return End::complete;
    }
    for (;;) {
      blanks();
      Json item;
      if (value(item, depth + 1) != End::complete) return End::cut;
      items.push_back(std::move(item));
      blanks();
      if (take(',')) continue;
      if (!take(']')) return End::cut;
      out = std::move(items);
      return End::complete;
    }
  }

  // The bytes of the text; on a cut, what was read before it.
  End string(std::string& out) {
    if (!take('"')) return End::cut;
    while (p_ < end_) {
      const char c = *p_++;
      if (c == '"') {
        // A closing quote does not prove the text whole, as bytes inside it may have been
        // overwritten.
        if (!validUtf8(out)) {
          out.clear();
          return End::cut;
        }
        return End::complete;
      }
      // JSON allows no raw control characters in a text, so one marks damage. Without the cast,
      // bytes from 0x80 up could be negative and be taken for one.
      if (static_cast<unsigned char>(c) < 0x20) break;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (p_ >= end_) break;
      const char e = *p_++;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          char32_t unit = 0;
          if (!hex4(unit)) return cutText(out);
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            char32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return cutText(out);
            p_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return cutText(out);
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return cutText(out);
          }
          appendUtf8(out, unit);
          break;
        }
        default: return cutText(out);
      }
    }
    return cutText(out);
  }

  End cutText(std::string& out) {
    // Trimming comes first, so that a character split by the cut costs only itself; text still
    // invalid after that is dropped whole.
    out = withoutCutSequence(std::move(out));
    if (!validUtf8(out)) out.clear();
    // Nothing after the damage is read, even where it looks like JSON.
    p_ = end_;
    return End::cut;
  }

  // The digits are shifted into what `out` holds, so it must be zero on entry.
  bool hex4(char32_t& out) {
    if (end_ - p_ < 4) return false;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      out <<= 4;
      if (c >= '0' && c <= '9') out |= char32_t(c - '0');
      else if (c >= 'a' && c <= 'f') out |= char32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') out |= char32_t(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  End literal(const char* word, Json value, Json& out) {
    const std::size_t length = std::char_traits<char>::length(word);
    // The length test comes first and keeps the comparison inside the range; "tru" at the end is a
    // cut.
    if (std::size_t(end_ - p_) < length || std::string(p_, length) != word) return End::cut;
    p_ += length;
    out = std::move(value);
    return End::complete;
  }

  // A number counts only once something follows it: "44" may be a cut "443".
  End number(Json& out) {
    const char* start = p_;
    while (p_ < end_ && (std::isdigit(static_cast<unsigned char>(*p_)) || *p_ == '-' || *p_ == '+' || *p_ == '.' ||
                         *p_ == 'e' || *p_ == 'E'))
      ++p_;
    if (p_ == start || p_ >= end_) return End::cut;
    // The loop above gathers number characters in whatever order they come; the parser refuses
    // runs such as "1-2", without throwing.
    Json parsed = Json::parse(start, p_, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_number()) return End::cut;
    out = std::move(parsed);
    return End::complete;
  }

  void blanks() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool take(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

std::optional<Json> salvageJsonObjectPrefix(const QByteArray& bytes) {
  const char* begin = bytes.constData();
  const char* end = begin + bytes.size();
  // A byte-order mark or blanks before the object.
  if (bytes.startsWith("\xEF\xBB\xBF")) begin += 3;
  while (begin < end && (*begin == ' ' || *begin == '\t' || *begin == '\n' || *begin == '\r')) ++begin;
  // None means there was no object at all; a lone "{" gives an empty object instead.
  if (begin >= end || *begin != '{') return std::nullopt;
  PrefixReader reader(begin, end);
  Json kept;
  // The result is not needed: `kept` holds the complete members either way, and bytes after the
  // closing brace are ignored.
  reader.object(kept, 0);
  return kept;
}

}  // namespace quorvex
