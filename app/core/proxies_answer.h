#pragma once
// A large getProxies answer read straight from its line into what the
// groups are built from, without a tree of every node's fields.
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvex {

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
  std::unordered_map<std::string_view, std::size_t> byName;
  std::vector<std::string_view> all;  // the names in the core's order
  // The line itself, for a reader of the whole map (answerData).
  std::shared_ptr<const std::string> line;
};

using ProxiesAnswerPtr = std::shared_ptr<const ProxiesAnswer>;

}  // namespace quorvex
