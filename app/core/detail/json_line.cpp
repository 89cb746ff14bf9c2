#include "core/detail/json_line.h"

#include <simdjson.h>

#include "core/proxies_answer.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>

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
class CheckOnly;

template <class Builder>
class LineWalk {
  static constexpr bool kKeeps = !std::is_same_v<Builder, CheckOnly>;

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
          if constexpr (kKeeps) {
            std::string name(key);
            builder_.key(name);
          }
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
        if constexpr (kKeeps) {
          std::string owned(text);
          builder_.string(owned);
        }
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

// Reads and checks a value without keeping it, nesting limit included.
class CheckOnly {
 public:
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool start_object(std::size_t) { return enter(); }
  bool key(std::string&) { return true; }
  bool end_object() { return leave(); }
  bool start_array(std::size_t) { return enter(); }
  bool end_array() { return leave(); }
  explicit CheckOnly(std::size_t nesting) : nesting_(nesting) {}

 private:
  bool enter() {
    if (++nesting_ > kMaxJsonLineDepth) throw WalkFailed{};
    return true;
  }
  bool leave() {
    --nesting_;
    return true;
  }
  std::size_t nesting_;
};

// A parser keeps about five bytes per byte of the longest text it read.
// Short lines keep one per thread; long ones share one (a 5,000-node answer
// is about a megabyte), and beyond kSharedUpTo a parser lives for one line,
// so the pool's threads never each hold the largest answer seen.
constexpr std::size_t kThreadUpTo = std::size_t{256} << 10;
constexpr std::size_t kSharedUpTo = std::size_t{4} << 20;

class ParserLease {
 public:
  explicit ParserLease(std::size_t size) {
    if (size <= kThreadUpTo) {
      thread_local sj::parser own;
      parser_ = &own;
      return;
    }
    if (size <= kSharedUpTo) {
      static sj::parser shared;
      static std::mutex sharedLock;
      lock_ = std::unique_lock(sharedLock, std::try_to_lock);
      if (lock_.owns_lock()) {
        parser_ = &shared;
        return;
      }
    }
    parser_ = &once_.emplace();
  }
  sj::parser& get() { return *parser_; }

 private:
  std::unique_lock<std::mutex> lock_;
  std::optional<sj::parser> once_;
  sj::parser* parser_ = nullptr;
};

}  // namespace

Json parseJsonLine(std::string_view text) {
  ParserLease parser(text.size());
  const simdjson::padded_string padded(text);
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

namespace {

// Something the fast read does not take; the whole tree reads it instead.
struct NotPlain {};

void skipChecked(sj::value& v, std::size_t nesting) {
  CheckOnly check(nesting);
  LineWalk<CheckOnly> walk(check);
  walk.value(v);
}

QString qText(sj::value& v) {
  std::string_view text;
  if (v.get_string().get(text)) throw NotPlain{};
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Keeps `text` in the answer's name buffer, which was sized to the line.
std::string_view keep(ProxiesAnswer& answer, std::string_view text) {
  if (answer.names.size() + text.size() > answer.names.capacity()) throw NotPlain{};
  const std::size_t at = answer.names.size();
  answer.names.append(text);
  return std::string_view(answer.names.data() + at, text.size());
}

std::vector<std::string_view> names(sj::value& v, ProxiesAnswer& answer) {
  sj::array list;
  if (v.get_array().get(list)) throw NotPlain{};
  std::vector<std::string_view> out;
  for (auto item : list) {
    std::string_view text;
    if (item.get_string().get(text)) throw NotPlain{};
    out.push_back(keep(answer, text));
  }
  return out;
}

template <class T>
void once(std::optional<T>& slot, T value) {
  if (slot) throw NotPlain{};
  slot = std::move(value);
}

ProxiesAnswer::Entry readEntry(sj::value& v, ProxiesAnswer& answer) {
  sj::object object;
  if (v.get_object().get(object)) throw NotPlain{};
  ProxiesAnswer::Entry entry;
  std::optional<QString> name, type;
  for (auto field : object) {
    std::string_view key;
    check(field.unescaped_key().get(key));
    sj::value member;
    check(field.value().get(member));
    if (key == "name") {
      once(name, qText(member));
    } else if (key == "type") {
      once(type, qText(member));
    } else if (key == "now") {
      once(entry.now, qText(member));
    } else if (key == "testUrl") {
      once(entry.testUrl, qText(member));
    } else if (key == "icon") {
      once(entry.icon, qText(member));
    } else if (key == "hidden") {
      bool flag = false;
      if (member.get_bool().get(flag)) throw NotPlain{};
      once(entry.hidden, flag);
    } else if (key == "all") {
      once(entry.all, names(member, answer));
    } else {
      skipChecked(member, 4);
    }
  }
  if (!name || !type) throw NotPlain{};
  entry.name = std::move(*name);
  entry.type = std::move(*type);
  return entry;
}

void readData(sj::value& v, ProxiesAnswer& answer) {
  sj::object data;
  if (v.get_object().get(data)) throw NotPlain{};
  bool proxiesSeen = false;
  bool allSeen = false;
  for (auto field : data) {
    std::string_view key;
    check(field.unescaped_key().get(key));
    sj::value member;
    check(field.value().get(member));
    if (key == "proxies") {
      if (proxiesSeen) throw NotPlain{};
      proxiesSeen = true;
      sj::object proxies;
      if (member.get_object().get(proxies)) throw NotPlain{};
      for (auto entry : proxies) {
        std::string_view name;
        check(entry.unescaped_key().get(name));
        sj::value value;
        check(entry.value().get(value));
        if (!answer.byName.try_emplace(keep(answer, name), answer.entries.size()).second)
          throw NotPlain{};
        answer.entries.push_back(readEntry(value, answer));
      }
    } else if (key == "all") {
      if (allSeen) throw NotPlain{};
      allSeen = true;
      answer.all = names(member, answer);
    } else {
      skipChecked(member, 2);
    }
  }
  if (!proxiesSeen || !allSeen) throw NotPlain{};
}

}  // namespace

bool readProxiesLine(std::string_view text, Json& header, ProxiesAnswer& answer) {
  ParserLease parser(text.size());
  const simdjson::padded_string padded(text);
  sj::document document;
  if (parser.get().iterate(padded).get(document)) return false;
  header = Json::object();
  // Unescaped names are never longer than their text in the line.
  answer.names.reserve(text.size());
  try {
    sj::object top;
    if (document.get_object().get(top)) return false;
    bool proxiesMethod = false;
    bool dataSeen = false;
    for (auto field : top) {
      std::string_view key;
      check(field.unescaped_key().get(key));
      sj::value value;
      check(field.value().get(value));
      if (key == "data") {
        // Before the method the line's kind is unknown: the tree reads it.
        if (dataSeen || !proxiesMethod) return false;
        dataSeen = true;
        readData(value, answer);
        continue;
      }
      sj::json_type type;
      check(value.type().get(type));
      if (type == sj::json_type::object || type == sj::json_type::array) return false;
      std::string name(key);
      if (header.contains(name)) return false;
      Json member;
      LineBuilder builder(member);
      LineWalk<LineBuilder> walk(builder);
      walk.value(value);
      if (name == "method") proxiesMethod = member == "getProxies";
      header[name] = std::move(member);
    }
    if (!dataSeen) return false;
    const char* after = nullptr;
    if (!document.current_location().get(after)) return false;  // trailing text
  } catch (const NotPlain&) {
    return false;
  } catch (const WalkFailed&) {
    return false;
  } catch (const JsonLineError&) {
    return false;
  }
  return true;
}

}  // namespace quorvex::core_detail
