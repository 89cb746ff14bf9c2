#include "core/detail/json_line.h"

#include <memory>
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
  // nlohmann's message quotes the text it read last; only the place goes on.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    throw JsonLineError("not JSON at byte " + std::to_string(position));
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

}  // namespace

Json parseJsonLine(std::string_view text) {
  Json root;
  LineBuilder builder(root);
  Json::sax_parse(text.begin(), text.end(), &builder);
  return root;
}

}  // namespace quorvex::core_detail
