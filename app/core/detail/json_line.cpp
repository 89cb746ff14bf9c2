#include "core/detail/json_line.h"

#include <simdjson.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/core_messages.h"
#include "core/detail/text_blocks.h"
#include "core/proxies_answer.h"
#include "foundation/job_heap.h"
#include "foundation/text/name_hash.h"

namespace quorvex::core_detail {

namespace {

class LineBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit LineBuilder(Json& root) : root_(root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(number_integer_t v) { return put(v); }
  bool number_unsigned(number_unsigned_t v) { return put(v); }
  bool number_float(number_float_t v, const string_t&) { return put(v); }
  bool string(string_t& v) { return put(std::move(v)); }
  bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }

  // A map's members gather in a reusable buffer of its depth and move into
  // the map, sized once, when it closes.
  bool start_object(std::size_t) {
    enter();
    Json* value = put(Json::object());
    if (buffers_.size() <= depth_) buffers_.emplace_back();
    buffers_[depth_].members.clear();
    buffers_[depth_].index.reset();
    open_.push_back(Open{value, depth_});
    ++depth_;
    return true;
  }
  bool key(string_t& k) {
    Buffer& buffer = buffers_[open_.back().buffer];
    auto& members = buffer.members;
    std::size_t at = members.size();
    if (buffer.index) {
      auto [it, fresh] = buffer.index->try_emplace(k, at);
      at = it->second;
      if (fresh) members.emplace_back(std::move(k), Json());
    } else {
      for (std::size_t i = 0; i < members.size(); ++i)
        if (members[i].first == k) {
          at = i;
          break;
        }
      if (at == members.size()) members.emplace_back(std::move(k), Json());
      if (members.size() > kIndexFrom) {
        buffer.index = std::make_unique<std::unordered_map<string_t, std::size_t>>();
        buffer.index->reserve(members.size() * 2);
        for (std::size_t i = 0; i < members.size(); ++i) buffer.index->emplace(members[i].first, i);
      }
    }
    slot_ = &members[at].second;
    return true;
  }
  bool end_object() {
    --nesting_;
    const Open top = open_.back();
    open_.pop_back();
    --depth_;
    auto& members = buffers_[top.buffer].members;
    auto& map = top.value->get_ref<Json::object_t&>();
    map.reserve(members.size());
    for (auto& [name, value] : members)
      map.Container::emplace_back(std::move(name), std::move(value));
    members.clear();
    return true;
  }
  bool start_array(std::size_t) {
    enter();
    open_.push_back(Open{put(Json::array()), kNoBuffer});
    return true;
  }
  bool end_array() {
    --nesting_;
    open_.pop_back();
    return true;
  }

 private:
  static constexpr std::size_t kIndexFrom = 32;
  static constexpr std::size_t kNoBuffer = static_cast<std::size_t>(-1);

  struct Buffer {
    std::vector<std::pair<string_t, Json>> members;
    std::unique_ptr<std::unordered_map<string_t, std::size_t>> index;
  };
  struct Open {
    Json* value;
    std::size_t buffer;  // kNoBuffer for a list
  };

  template <class V>
  Json* put(V&& v) {
    if (open_.empty()) {
      root_ = Json(std::forward<V>(v));
      return &root_;
    }
    const Open& top = open_.back();
    if (top.buffer == kNoBuffer) {
      auto& items = top.value->get_ref<Json::array_t&>();
      items.emplace_back(std::forward<V>(v));
      return &items.back();
    }
    *slot_ = Json(std::forward<V>(v));
    return slot_;
  }

  void enter() {
    if (++nesting_ > kMaxJsonLineDepth)
      throw JsonLineError("nested deeper than " + std::to_string(kMaxJsonLineDepth) + " levels");
  }

  Json& root_;
  std::size_t nesting_ = 0;
  std::vector<Open> open_;
  std::vector<Buffer> buffers_;
  std::size_t depth_ = 0;
  Json* slot_ = nullptr;
};

namespace sj = simdjson::ondemand;

[[noreturn]] void notJson(std::size_t position) {
  throw JsonLineError("not JSON at byte " + std::to_string(position));
}

// The walk stopped at something that is not JSON; the caller knows where.
struct WalkFailed {};

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// JSON's number grammar, for the numbers simdjson will not hold in 64 bits.
bool isJsonNumber(std::string_view t) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

void check(simdjson::error_code error) {
  if (error) throw WalkFailed{};
}

// Drives the builder from simdjson's one pass over the text: no token is
// built a character at a time. `V` is the document or a value within it.
template <class Builder>
class LineWalk {
 public:
  explicit LineWalk(Builder& builder) : builder_(builder) {}

  template <class V>
  void value(V& v) {
    sj::json_type type;
    check(v.type().get(type));
    switch (type) {
      case sj::json_type::object: {
        sj::object object;
        check(v.get_object().get(object));
        builder_.start_object(0);
        for (auto field : object) {
          std::string_view key;
          check(field.unescaped_key().get(key));
          std::string name(key);
          builder_.key(name);
          sj::value member;
          check(field.value().get(member));
          value(member);
        }
        builder_.end_object();
        return;
      }
      case sj::json_type::array: {
        sj::array array;
        check(v.get_array().get(array));
        builder_.start_array(0);
        for (auto item : array) {
          sj::value element;
          check(item.get(element));
          value(element);
        }
        builder_.end_array();
        return;
      }
      case sj::json_type::string: {
        std::string_view text;
        check(v.get_string().get(text));
        std::string owned(text);
        builder_.string(owned);
        return;
      }
      case sj::json_type::boolean: {
        bool flag = false;
        check(v.get_bool().get(flag));
        builder_.boolean(flag);
        return;
      }
      case sj::json_type::null: {
        bool null = false;
        check(v.is_null().get(null));
        if (!null) throw WalkFailed{};
        builder_.null();
        return;
      }
      case sj::json_type::number:
        number(v);
        return;
    }
    throw WalkFailed{};
  }

 private:
  template <class V>
  void number(V& v) {
    std::string_view token;
    check(simdjson::simdjson_result<std::string_view>(v.raw_json_token()).get(token));
    while (!token.empty() && isBlank(token.back())) token.remove_suffix(1);
    sj::number_type kind;
    check(v.get_number_type().get(kind));
    std::string none;
    if (kind == sj::number_type::signed_integer) {
      std::int64_t n = 0;
      if (!v.get_int64().get(n)) {
        builder_.number_integer(n);
        return;
      }
    } else if (kind == sj::number_type::unsigned_integer) {
      std::uint64_t n = 0;
      if (!v.get_uint64().get(n)) {
        builder_.number_unsigned(n);
        return;
      }
    } else {
      double d = 0;
      if (!v.get_double().get(d)) {
        // "-0" is an integer to the ordered parser, not a negative zero.
        if (d == 0 && token.find_first_of(".eE") == std::string_view::npos)
          builder_.number_integer(0);
        else
          builder_.number_float(d, none);
        return;
      }
    }
    // Past 64 bits or past a double's range: read as the ordered parser does.
    if (!isJsonNumber(token)) throw WalkFailed{};
    const std::string text(token);
    const double d = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(d)) throw WalkFailed{};  // the ordered parser refuses an overflow too
    builder_.number_float(d, none);
  }

  Builder& builder_;
};

// A parser keeps about five bytes per byte of the longest text it read.
// Short lines keep one per thread; long ones share one (a 5,000-node answer
// is about a megabyte), and beyond kSharedUpTo a parser lives for one line,
// so the pool's threads never each hold the largest answer seen.
constexpr std::size_t kThreadUpTo = std::size_t{256} << 10;
constexpr std::size_t kSharedUpTo = std::size_t{4} << 20;

// The tree parser refuses nesting past the line limit itself; one made
// here starts with that limit and keeps it as it grows.
template <class Parser>
void prepare(Parser&) {}
template <>
void prepare(simdjson::dom::parser& parser) {
  if (parser.max_depth() != kMaxJsonLineDepth) {
    // Out of memory here shows at the parse, which then refuses the line.
    [[maybe_unused]] const auto error = parser.allocate(4096, kMaxJsonLineDepth);
  }
}

// The parser long lines share, with its lock.
template <class Parser>
struct SharedParser {
  Parser parser;
  std::mutex lock;
};

template <class Parser>
SharedParser<Parser>& sharedParser() {
  static SharedParser<Parser> shared;
  // Its buffers, sized for the longest line read, go back with the
  // client's memory hand-backs; the next long line makes them again.
  [[maybe_unused]] static const bool handedBack = [] {
    job_heap::addReleasable([] {
      std::unique_lock held(shared.lock, std::try_to_lock);
      if (held.owns_lock()) shared.parser = Parser();
    });
    return true;
  }();
  return shared;
}

template <class Parser>
class ParserLease {
 public:
  explicit ParserLease(std::size_t size) {
    if (size <= kThreadUpTo) {
      thread_local Parser own;
      parser_ = &own;
    } else if (size <= kSharedUpTo) {
      SharedParser<Parser>& shared = sharedParser<Parser>();
      lock_ = std::unique_lock(shared.lock, std::try_to_lock);
      if (lock_.owns_lock()) parser_ = &shared.parser;
    }
    if (!parser_) parser_ = &once_.emplace();
    prepare(*parser_);
  }
  Parser& get() { return *parser_; }

 private:
  std::unique_lock<std::mutex> lock_;
  std::optional<Parser> once_;
  Parser* parser_ = nullptr;
};

namespace dom = simdjson::dom;

// The tree parser picks the widest kernel the processor has at run time;
// the one-pass reader above is built for the baseline the build targets.
// It reads every line first; a line it refuses is read again by the
// one-pass reader, which says where and why.
void buildFrom(const dom::element& v, LineBuilder& builder) {
  switch (v.type()) {
    case dom::element_type::OBJECT: {
      const dom::object object = v.get_object().value_unsafe();
      builder.start_object(0);
      for (const dom::key_value_pair field : object) {
        std::string name(field.key);
        builder.key(name);
        buildFrom(field.value, builder);
      }
      builder.end_object();
      return;
    }
    case dom::element_type::ARRAY: {
      const dom::array array = v.get_array().value_unsafe();
      builder.start_array(0);
      for (const dom::element item : array) buildFrom(item, builder);
      builder.end_array();
      return;
    }
    case dom::element_type::STRING: {
      std::string text(v.get_string().value_unsafe());
      builder.string(text);
      return;
    }
    case dom::element_type::INT64:
      builder.number_integer(v.get_int64().value_unsafe());
      return;
    case dom::element_type::UINT64:
      builder.number_unsigned(v.get_uint64().value_unsafe());
      return;
    case dom::element_type::DOUBLE: {
      static const std::string none;
      builder.number_float(v.get_double().value_unsafe(), none);
      return;
    }
    case dom::element_type::BOOL:
      builder.boolean(v.get_bool().value_unsafe());
      return;
    case dom::element_type::NULL_VALUE:
      builder.null();
      return;
  }
}

Json walkLine(std::string_view text, const simdjson::padded_string& padded) {
  ParserLease<sj::parser> parser(text.size());
  sj::document document;
  if (parser.get().iterate(padded).get(document)) notJson(0);
  Json root;
  try {
    LineBuilder builder(root);
    LineWalk<LineBuilder> walk(builder);
    walk.value(document);
    // Past the last token the document has no place left; one more is trailing text.
    const char* after = nullptr;
    if (!document.current_location().get(after)) throw WalkFailed{};
  } catch (const WalkFailed&) {
    const char* at = nullptr;
    const bool known = !document.current_location().get(at) && at >= padded.data() &&
                       at <= padded.data() + text.size();
    notJson(known ? static_cast<std::size_t>(at - padded.data()) : text.size());
  }
  return root;
}

}  // namespace

Json parseJsonLine(std::string_view text) {
  const simdjson::padded_string padded(text);
  {
    ParserLease<dom::parser> parser(text.size());
    dom::element root;
    if (!parser.get().parse(padded).get(root)) {
      Json out;
      LineBuilder builder(out);
      buildFrom(root, builder);
      return out;
    }
  }
  return walkLine(text, padded);
}

std::size_t sharedParserCapacity() {
  SharedParser<simdjson::dom::parser>& shared = sharedParser<simdjson::dom::parser>();
  const std::lock_guard held(shared.lock);
  return shared.parser.capacity();
}

namespace {

// The fixed small frames (`{"method":"getMemory","data":"123","id":"…"}`)
// read by hand: flat members, text without escapes, whole numbers in 18
// digits, true, false and null. Anything else is left to the parser.
class FlatFrame {
 public:
  FlatFrame(std::string_view text, std::optional<std::string_view>* idBytes)
      : p_(text.data()), end_(text.data() + text.size()), idBytes_(idBytes) {}

  bool read(CoreResult& result) {
    blanks();
    if (!take('{')) return false;
    blanks();
    bool seen[4] = {};
    bool hasMethod = false;
    if (!take('}')) {
      while (true) {
        std::string_view key;
        if (!text(key)) return false;
        blanks();
        if (!take(':')) return false;
        blanks();
        Value value;
        if (!scalar(value)) return false;
        const int member = memberOf(key);
        if (member >= 0) {
          if (seen[member]) return false;
          seen[member] = true;
          if (!apply(member, value, result, idBytes_)) return false;
          hasMethod = hasMethod || member == 0;
        }
        blanks();
        if (take(',')) {
          blanks();
          continue;
        }
        if (take('}')) break;
        return false;
      }
    }
    blanks();
    return p_ == end_ && hasMethod;
  }

 private:
  enum class Kind { text, integer, boolean, null };
  struct Value {
    Kind kind = Kind::null;
    std::string_view text;
    std::int64_t integer = 0;
    bool flag = false;
  };

  static bool apply(int member, const Value& v, CoreResult& result,
                    std::optional<std::string_view>* idBytes) {
    switch (member) {
      case 0: {
        if (v.kind != Kind::text) return false;
        const auto action = coreActionFromText(v.text);
        if (!action) return false;
        result.method = *action;
        return true;
      }
      case 1:
        switch (v.kind) {
          case Kind::text:
            result.data = std::string(v.text);
            break;
          case Kind::integer:
            result.data = Json::number_integer_t{v.integer};
            break;
          case Kind::boolean:
            result.data = v.flag;
            break;
          case Kind::null:
            result.data = nullptr;
            break;
        }
        return true;
      case 2:
        if (v.kind == Kind::null) {
          result.id.reset();
          if (idBytes) idBytes->reset();
          return true;
        }
        if (v.kind != Kind::text) return false;
        if (idBytes && !v.text.empty()) {
          result.id.reset();
          *idBytes = v.text;
          return true;
        }
        if (idBytes) idBytes->reset();
        result.id = QString::fromUtf8(v.text.data(), static_cast<qsizetype>(v.text.size()));
        return true;
      default: {
        if (v.kind == Kind::null) {
          result.code = ResultType::success;
          return true;
        }
        if (v.kind != Kind::integer) return false;
        const auto known = resultTypeFromCode(v.integer);
        if (!known) return false;
        result.code = *known;
        return true;
      }
    }
  }

  void blanks() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool word(std::string_view w) {
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w)
      return false;
    p_ += w.size();
    return true;
  }
  static int memberOf(std::string_view key) {
    switch (key.size()) {
      case 6:
        return std::memcmp(key.data(), "method", 6) == 0 ? 0 : -1;
      case 4:
        return std::memcmp(key.data(), "data", 4) == 0   ? 1
               : std::memcmp(key.data(), "code", 4) == 0 ? 3
                                                         : -1;
      case 2:
        return std::memcmp(key.data(), "id", 2) == 0 ? 2 : -1;
      default:
        return -1;
    }
  }
  // Text without escapes or control characters; its bytes are valid UTF-8
  // already (the reader checked the line).
  bool text(std::string_view& out) {
    if (!take('"')) return false;
    const char* from = p_;
    p_ = firstStop(p_, end_);
    if (p_ == end_ || *p_ != '"') return false;  // an escape or a control character
    out = std::string_view(from, static_cast<std::size_t>(p_ - from));
    ++p_;
    return true;
  }
  bool scalar(Value& v) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"':
        v.kind = Kind::text;
        return text(v.text);
      case 't':
        v.kind = Kind::boolean;
        v.flag = true;
        return word("true");
      case 'f':
        v.kind = Kind::boolean;
        v.flag = false;
        return word("false");
      case 'n':
        v.kind = Kind::null;
        return word("null");
      default:
        return integer(v);
    }
  }
  bool integer(Value& v) {
    const bool negative = take('-');
    const char* from = p_;
    std::int64_t n = 0;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') n = n * 10 + (*p_++ - '0');
    const auto digits = p_ - from;
    // No leading zero, no fraction or exponent, no "-0", nothing past 18 digits.
    if (digits == 0 || digits > 18 || (digits > 1 && *from == '0') || (negative && n == 0))
      return false;
    if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    v.kind = Kind::integer;
    v.integer = negative ? -n : n;
    return true;
  }

  // The first byte from `p` that ends plain text, or `end`: eight bytes at
  // a time while eight remain.
  static const char* firstStop(const char* p, const char* end) {
    static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      // The high bit of each byte below 0x20, quote or backslash (bytes of
      // 0x80 and up never are); the lowest one set is the first such byte,
      // as a borrow only runs up from it.
      const std::uint64_t quote = w ^ (ones * '"');
      const std::uint64_t slash = w ^ (ones * '\\');
      const std::uint64_t stops =
          ((w - ones * 0x20) | (quote - ones) | (slash - ones)) & ~w & highs;
      if (stops) return p + std::countr_zero(stops) / 8;
      p += 8;
    }
    while (p < end && !kStops[static_cast<unsigned char>(*p)]) ++p;
    return p;
  }

  // The bytes that end plain text: the closing quote, an escape, a control
  // character.
  static constexpr auto kStops = [] {
    std::array<bool, 256> stops{};
    for (int c = 0; c < 0x20; ++c) stops[c] = true;
    stops['"'] = true;
    stops['\\'] = true;
    return stops;
  }();

  const char* p_;
  const char* end_;
  std::optional<std::string_view>* idBytes_;
};

bool readResultTree(std::string_view text, CoreResult& result, bool padded);

}  // namespace

bool readResultLine(std::string_view text, CoreResult& result, bool padded) {
  {
    CoreResult flat;
    if (FlatFrame(text, nullptr).read(flat)) {
      result = std::move(flat);
      return true;
    }
  }
  return readResultTree(text, result, padded);
}

bool readResultLine(std::string_view text, CoreResult& result, bool padded,
                    std::optional<std::string_view>& idBytes) {
  idBytes.reset();
  // Read in place; a frame the hand reader gives up on starts over clean.
  if (FlatFrame(text, &idBytes).read(result)) return true;
  idBytes.reset();
  result = CoreResult();
  return readResultTree(text, result, padded);
}

namespace {

bool readResultTree(std::string_view text, CoreResult& result, bool padded) {
  static_assert(kLinePadding >= simdjson::SIMDJSON_PADDING);
  std::optional<simdjson::padded_string> copy;
  if (!padded) copy.emplace(text);
  const char* at = copy ? copy->data() : text.data();
  ParserLease<dom::parser> parser(text.size());
  dom::element root;
  dom::object object;
  if (parser.get().parse(at, text.size(), false).get(root) || root.get_object().get(object))
    return false;
  enum Member { method, data, id, code };
  bool seen[4] = {};
  bool hasMethod = false;
  for (const dom::key_value_pair field : object) {
    Member member;
    if (field.key == "method")
      member = method;
    else if (field.key == "data")
      member = data;
    else if (field.key == "id")
      member = id;
    else if (field.key == "code")
      member = code;
    else
      continue;  // the record reader passes other members by too
    if (seen[member]) return false;
    seen[member] = true;
    const dom::element& value = field.value;
    switch (member) {
      case method: {
        std::string_view name;
        if (value.get_string().get(name)) return false;
        const auto action = coreActionFromText(name);
        if (!action) return false;
        result.method = *action;
        hasMethod = true;
        break;
      }
      case data: {
        LineBuilder builder(result.data);
        buildFrom(value, builder);
        break;
      }
      case id: {
        std::string_view name;
        if (value.is_null())
          result.id.reset();
        else if (value.get_string().get(name))
          return false;
        else
          result.id = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
        break;
      }
      case code: {
        std::int64_t number = 0;
        if (value.is_null()) {
          result.code = ResultType::success;
        } else if (value.is_int64() && !value.get_int64().get(number)) {
          const auto known = resultTypeFromCode(number);
          if (!known) return false;
          result.code = *known;
        } else {
          return false;
        }
        break;
      }
    }
  }
  return hasMethod;
}

// Something the fast read does not take; the whole tree reads it instead.
struct NotPlain {};

QString qText(const dom::element& v, TextBlocks& texts) {
  std::string_view text;
  if (v.get_string().get(text)) throw NotPlain{};
  return texts.add(text);
}

// Keeps `text` in the answer's name buffer, which was sized to the line.
std::string_view keep(ProxiesAnswer& answer, std::string_view text) {
  if (answer.names.size() + text.size() > answer.names.capacity()) throw NotPlain{};
  const std::size_t at = answer.names.size();
  answer.names.append(text);
  return std::string_view(answer.names.data() + at, text.size());
}

std::vector<std::string_view> names(const dom::element& v, ProxiesAnswer& answer) {
  dom::array list;
  if (v.get_array().get(list)) throw NotPlain{};
  std::vector<std::string_view> out;
  out.reserve(list.size());
  for (const dom::element item : list) {
    std::string_view text;
    if (item.get_string().get(text)) throw NotPlain{};
    out.push_back(keep(answer, text));
  }
  return out;
}

// The kinds of node the core names, each kept as text for the program's
// life: a record's kind is then a text over data no one counts, so the
// thousands of copies the groups make and free cost no atomic operation.
// The core knows a few dozen kinds; past kMostKept, or for a long one, a
// kind is a text of its own.
QString keptKind(std::string_view text) {
  constexpr std::size_t kMostKept = 128;
  constexpr std::size_t kLongestKept = 64;
  if (text.empty() || text.size() > kLongestKept)
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  struct Kept {
    std::string utf8;
    QString text;  // never changed, so its data never moves
  };
  static std::mutex lock;
  static std::vector<std::unique_ptr<const Kept>> kept;
  const std::lock_guard held(lock);
  for (const auto& k : kept)
    if (k->utf8 == text) return QString::fromRawData(k->text.constData(), k->text.size());
  QString own = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  if (kept.size() >= kMostKept) return own;
  const Kept& k = *kept.emplace_back(std::make_unique<const Kept>(Kept{std::string(text), std::move(own)}));
  return QString::fromRawData(k.text.constData(), k.text.size());
}

// The few kinds of node share one text each instead of one per node, and
// each kind is read as a group's type once.
class KindTexts {
 public:
  struct Kind {
    std::string_view text;
    std::uint32_t place;  // in the answer's kinds
    std::optional<GroupType> groupType;
  };
  explicit KindTexts(ProxiesAnswer& answer) : answer_(answer) { seen_.reserve(kMost); }

  // The kind stays good until the next get.
  const Kind& get(const dom::element& v) {
    std::string_view text;
    if (v.get_string().get(text)) throw NotPlain{};
    for (const Kind& seen : seen_)
      if (sameName(seen.text, text)) return seen;
    answer_.kinds.push_back(keptKind(text));
    Kind kind{text, static_cast<std::uint32_t>(answer_.kinds.size() - 1),
              enumFromStoredText<GroupType>(text)};
    if (seen_.size() < kMost) return seen_.emplace_back(kind);
    last_ = kind;
    return last_;
  }

 private:
  static constexpr std::size_t kMost = 32;
  ProxiesAnswer& answer_;
  std::vector<Kind> seen_;
  Kind last_{};
};

template <class T>
void once(std::optional<T>& slot, T value) {
  if (slot) throw NotPlain{};
  slot = std::move(value);
}

// A key against a word, compared in place: the word's length is known.
template <std::size_t N>
bool is(std::string_view key, const char (&word)[N]) {
  return key.size() == N - 1 && std::memcmp(key.data(), word, N - 1) == 0;
}

enum class EntryField { name, type, now, testUrl, icon, hidden, all, other };

// A node has about ten fields and the groups read few of them: the length
// turns most of the rest away before a byte of the key is compared.
EntryField entryField(std::string_view key) {
  switch (key.size()) {
    case 3:
      if (is(key, "now")) return EntryField::now;
      if (is(key, "all")) return EntryField::all;
      break;
    case 4:
      if (is(key, "name")) return EntryField::name;
      if (is(key, "type")) return EntryField::type;
      if (is(key, "icon")) return EntryField::icon;
      break;
    case 6:
      if (is(key, "hidden")) return EntryField::hidden;
      break;
    case 7:
      if (is(key, "testUrl")) return EntryField::testUrl;
      break;
    default:
      break;
  }
  return EntryField::other;
}

ProxiesAnswer::GroupFields& fieldsOf(ProxiesAnswer::Entry& entry) {
  if (!entry.fields) entry.fields = std::make_unique<ProxiesAnswer::GroupFields>();
  return *entry.fields;
}

// What the last answer read with records named: an answer that names the
// same proxies in the same order (as each refresh of an unchanged profile
// does) takes its index and its name texts, instead of building them again:
// a text is then shared, not made and converted anew for every node.
// An answer with new names leaves only its index here: the texts are
// taken from the answer after it, once that one names the same proxies, so
// a change of names pays for no copy of them and frees them with its answer.
struct NameCache {
  std::shared_ptr<const ProxyNameIndex> index;
  // Each entry's name where it is its key's text, else a null text; empty
  // until an answer with these names has been read again.
  std::vector<QString> names;
};

std::mutex nameCacheLock;
std::shared_ptr<const NameCache>& lastNames() {
  static std::shared_ptr<const NameCache> last;
  return last;
}

// Read into its place in the answer: the entry is never copied or moved.
// `known` is the text its name had in the last answer, when the entry's key
// was that answer's key at the same place. True when the name is the key.
bool readEntry(const dom::element& v, ProxiesAnswer& answer, KindTexts& kinds, TextBlocks& texts,
               ProxiesAnswer::Entry& entry, const QString* known) {
  dom::object object;
  if (v.get_object().get(object)) throw NotPlain{};
  bool named = false;
  bool nameIsKey = false;
  std::string_view text;
  const KindTexts::Kind* type = nullptr;
  for (const dom::key_value_pair field : object) {
    const dom::element& member = field.value;
    switch (entryField(field.key)) {
      case EntryField::name:
        if (named) throw NotPlain{};
        named = true;
        if (member.get_string().get(text)) throw NotPlain{};
        nameIsKey = sameName(text, entry.key);
        if (known && nameIsKey)
          entry.name = QString(*known);  // copied in line: the assignment is a call
        else
          entry.name = texts.add(text);
        break;
      case EntryField::type:
        if (type) throw NotPlain{};
        type = &kinds.get(member);
        break;
      case EntryField::now:
        once(fieldsOf(entry).now, qText(member, texts));
        break;
      case EntryField::testUrl:
        once(fieldsOf(entry).testUrl, qText(member, texts));
        break;
      case EntryField::icon:
        once(fieldsOf(entry).icon, qText(member, texts));
        break;
      case EntryField::hidden: {
        bool flag = false;
        if (member.get_bool().get(flag)) throw NotPlain{};
        once(entry.hidden, flag);
        break;
      }
      case EntryField::all:
        once(fieldsOf(entry).all, names(member, answer));
        break;
      case EntryField::other:
        break;
    }
  }
  if (!named || !type) throw NotPlain{};
  entry.kind = type->place;
  entry.groupType = type->groupType;
  return nameIsKey;
}

// The answer's own index of its keys, built once they are all read: the
// slot of a key a few ahead is asked for while one is put in. A key that
// comes twice sends the line to the tree.
std::shared_ptr<const ProxyNameIndex> indexOf(const ProxiesAnswer& answer) {
  constexpr std::size_t kAhead = 8;
  auto index = std::make_shared<ProxyNameIndex>();
  const std::size_t n = answer.entries.size();
  // Room for keys of a large answer's usual length; more grows it.
  index->reserve(n, n * 32);
  std::vector<std::uint64_t> hashes(n);
  for (std::size_t i = 0; i < n; ++i) hashes[i] = nameHash(answer.entries[i].key);
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) index->prefetch(hashes[i + kAhead]);
    if (!index->insert(answer.entries[i].key, i, hashes[i])) throw NotPlain{};
  }
  return index;
}

void readData(const dom::element& v, ProxiesAnswer& answer) {
  dom::object data;
  if (v.get_object().get(data)) throw NotPlain{};
  bool proxiesSeen = false;
  bool allSeen = false;
  for (const dom::key_value_pair field : data) {
    if (is(field.key, "proxies")) {
      if (proxiesSeen) throw NotPlain{};
      proxiesSeen = true;
      dom::object proxies;
      if (field.value.get_object().get(proxies)) throw NotPlain{};
      answer.entries.reserve(proxies.size());
      std::shared_ptr<const NameCache> last;
      {
        std::lock_guard lock(nameCacheLock);
        last = lastNames();
      }
      // Whether every key so far is the last answer's key at its place.
      bool same = last && last->index->size() == proxies.size();
      const bool textsKept = same && last->names.size() == proxies.size();
      std::vector<char> nameIsKey;
      nameIsKey.reserve(proxies.size());
      KindTexts kinds(answer);
      TextBlocks texts;
      for (const dom::key_value_pair entry : proxies) {
        const std::size_t at = answer.entries.size();
        const std::string_view key = keep(answer, entry.key);
        if (same && !sameName(last->index->nameAt(at), key)) same = false;
        const QString* known = same && textsKept && !last->names[at].isNull() ? &last->names[at] : nullptr;
        ProxiesAnswer::Entry& read = answer.entries.emplace_back();
        read.key = key;
        nameIsKey.push_back(readEntry(entry.value, answer, kinds, texts, read, known));
      }
      if (same) {
        answer.byName = last->index;
        if (!textsKept) {
          // The second answer with these names: its texts serve the next.
          auto cache = std::make_shared<NameCache>();
          cache->index = last->index;
          cache->names.reserve(answer.entries.size());
          for (std::size_t i = 0; i < answer.entries.size(); ++i)
            cache->names.push_back(nameIsKey[i] ? answer.entries[i].name : QString());
          std::lock_guard lock(nameCacheLock);
          lastNames() = std::move(cache);
        }
      } else {
        answer.byName = indexOf(answer);
        auto cache = std::make_shared<NameCache>();
        cache->index = answer.byName;
        std::lock_guard lock(nameCacheLock);
        lastNames() = std::move(cache);
      }
    } else if (is(field.key, "all")) {
      if (allSeen) throw NotPlain{};
      allSeen = true;
      answer.all = names(field.value, answer);
    }
  }
  if (!proxiesSeen || !allSeen) throw NotPlain{};
}

}  // namespace

// The tree parser has checked the whole line, nesting included, before any
// of it is read here.
static_assert(kLinePadding >= simdjson::SIMDJSON_PADDING);

std::string paddedLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + kLinePadding);
  line.assign(text);
  return line;
}

bool readProxiesLine(const std::string& text, Json& header, ProxiesAnswer& answer) {
  ParserLease<dom::parser> parser(text.size());
  dom::element root;
  // Read in place when the line has the room past its end, else from a copy.
  if (parser.get().parse(text).get(root)) return false;
  dom::object top;
  if (root.get_object().get(top)) return false;
  header = Json::object();
  // Unescaped names are never longer than their text in the line.
  answer.names.reserve(text.size());
  try {
    bool proxiesMethod = false;
    bool dataSeen = false;
    for (const dom::key_value_pair field : top) {
      if (field.key == "data") {
        // Before the method the line's kind is unknown: the tree reads it.
        if (dataSeen || !proxiesMethod) return false;
        dataSeen = true;
        readData(field.value, answer);
        continue;
      }
      if (field.value.is_object() || field.value.is_array()) return false;
      std::string name(field.key);
      if (header.contains(name)) return false;
      Json member;
      LineBuilder builder(member);
      buildFrom(field.value, builder);
      if (name == "method") proxiesMethod = member == "getProxies";
      header[name] = std::move(member);
    }
    if (!dataSeen) return false;
  } catch (const NotPlain&) {
    return false;
  }
  return true;
}

}  // namespace quorvex::core_detail
