#pragma once
// A large getProxies answer read straight from its line into what the
// groups are built from, without a tree of every node's fields.
#include <QString>
#include <memory>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// Names to their entry's place, in one open-addressed table: no allocation
// per name, as a node map would make for each of thousands of nodes.
class ProxyNameIndex {
 public:
  // Room for `count` names without growing.
  void reserve(std::size_t count);
  // False when `name` is there already (the table keeps the first).
  bool insert(std::string_view name, std::size_t place);
  // The place of `name`, or none.
  std::optional<std::size_t> find(std::string_view name) const;
  std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::string_view name;
    std::size_t place = 0;
    bool used = false;
  };
  void grow();
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

struct ProxiesAnswer {
  // One entry of the answer's proxies map, with the fields groups read.
  struct Entry {
    std::string_view key;  // its name in the proxies map, in `names`
    QString name;
    QString type;
    std::optional<QString> now;
    std::optional<bool> hidden;
    std::optional<QString> testUrl;
    std::optional<QString> icon;
    std::optional<std::vector<std::string_view>> all;  // a group's members
  };
  // Every name below points into `names`, sized once to the line so that it
  // never moves: one buffer instead of one allocation per name.
  std::string names;
  std::vector<Entry> entries;  // the core's order
  ProxyNameIndex byName;
  std::vector<std::string_view> all;  // the names in the core's order
  // The line itself, for a reader of the whole map (answerData).
  std::shared_ptr<const std::string> line;
};

using ProxiesAnswerPtr = std::shared_ptr<const ProxiesAnswer>;

}  // namespace quorvex
