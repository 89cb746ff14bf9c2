#pragma once
// A large getProxies answer read straight from its line into what the
// groups are built from, without a tree of every node's fields.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/enums/settings_enums.h"

namespace quorvex {

// Names to their entry's place, in one open-addressed table: no allocation
// per name, as a node map would make for each of thousands of nodes. It
// keeps its own copy of the names, laid together, so one built for an
// answer serves a later one with the same names. Places and names stay far
// below 2^32 bytes (a core line is at most 64 MiB).
class ProxyNameIndex {
 public:
  // Room for `count` names of `bytes` in all without growing.
  void reserve(std::size_t count, std::size_t bytes = 0);
  // False when `name` is there already (the table keeps the first).
  bool insert(std::string_view name, std::size_t place);
  // The same with the name's `nameHash`, taken before.
  bool insert(std::string_view name, std::size_t place, std::uint64_t hash);
  // Asks for the slot a name of `hash` lands on, ahead of its insert.
  void prefetch(std::uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)], 1);
  }
  // The place of `name`, or none.
  std::optional<std::size_t> find(std::string_view name) const;
  std::size_t size() const { return size_; }
  // The name that went in `n`-th.
  std::string_view nameAt(std::size_t n) const {
    return std::string_view(names_.data() + items_[n].offset, items_[n].size);
  }

 private:
  // A slot is small so that the table stays in the cache: part of the hash,
  // compared before the name, and the name's item.
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t item = 0;  // one past the name's item; 0 for a free slot
  };
  struct Item {
    std::uint32_t offset;  // in names_
    std::uint32_t size;
    std::uint32_t place;
  };
  void rehash(std::size_t slotCount);
  std::vector<Slot> slots_;
  std::vector<Item> items_;  // in the order they came
  std::string names_;
  std::size_t size_ = 0;
};

struct ProxiesAnswer {
  // What only groups carry (and a node that names its choice): kept apart,
  // as most entries are nodes without any of it.
  struct GroupFields {
    std::optional<QString> now;
    std::optional<QString> testUrl;
    std::optional<QString> icon;
    std::optional<std::vector<std::string_view>> all;  // a group's members
  };
  // One entry of the answer's proxies map, with the fields groups read. It
  // is small, so that thousands of nodes are quick to write and free.
  struct Entry {
    std::string_view key;  // its name in the proxies map, in `names`
    QString name;
    std::uint32_t kind = 0;              // its type, in `kinds`
    std::optional<GroupType> groupType;  // that type read as a group's, once per kind
    std::optional<bool> hidden;
    std::unique_ptr<GroupFields> fields;  // none when it has none of them

    const GroupFields& groupFields() const {
      static const GroupFields none;
      return fields ? *fields : none;
    }
  };
  // Every name below points into `names`, sized once to the line so that it
  // never moves: one buffer instead of one allocation per name.
  std::string names;
  std::vector<Entry> entries;  // the core's order
  // The types of node, each text once, shared by the records built from them.
  std::vector<QString> kinds;
  // Shared with the answers after it while they name the same proxies in
  // the same order.
  std::shared_ptr<const ProxyNameIndex> byName;
  std::vector<std::string_view> all;  // the names in the core's order
  // The line itself, for a reader of the whole map (answerData).
  std::shared_ptr<const std::string> line;

  const QString& typeOf(const Entry& entry) const { return kinds[entry.kind]; }
};

using ProxiesAnswerPtr = std::shared_ptr<const ProxiesAnswer>;

}  // namespace quorvex
