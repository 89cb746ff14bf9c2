#pragma once
// A map from texts to small values for look-ups over every node of a large
// profile. Keys are views: the texts they view must stay put while the
// table is used. The probed array holds 8 bytes a slot (a part of the key's
// hash and the entry's place); the keys, their hashes and the values sit in
// a second array in the order they went in. A look-up of an absent key thus
// touches one small slot, and one that finds its key also that entry and
// the key's text: on a profile larger than the cache each touch is a memory
// miss, and the standard unordered containers chase a list node per key.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/text/name_hash.h"

namespace quorvex {

template <typename V, typename Hash = NameHash>
class NameTable {
 public:
  explicit NameTable(size_t expected = 0) { reserve(expected); }

  // Room for `count` keys without growing.
  void reserve(size_t count) {
    size_t want = 16;
    while (want < 2 * count) want *= 2;
    if (want > slots_.size()) rehash(want);
    entries_.reserve(count);
  }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // The value of `key`, nullptr when absent.
  V* find(std::string_view key) { return findHashed(key, hashOf(key)); }
  const V* find(std::string_view key) const { return const_cast<NameTable*>(this)->find(key); }

  // The same with the key's hash worked out ahead (hashOf): a caller can
  // hash a run of keys and ask for all their slots before it looks any up.
  V* findHashed(std::string_view key, uint64_t h) {
    if (entries_.empty()) return nullptr;
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const uint64_t s = slots_[i];
      if (!s) return nullptr;
      if (tagOf(s) == tagOf(h)) {
        Entry& e = entries_[placeOf(s)];
        if (e.hash == h && sameName(e.key, key)) return &e.value;
      }
    }
  }

  // Asks for the slot `key` starts at, ahead of a look-up of it.
  void prefetch(std::string_view key) const { prefetchHashed(hashOf(key)); }
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  static uint64_t hashOf(std::string_view key) { return static_cast<uint64_t>(Hash{}(key)); }
  void prefetchHashed(uint64_t h) const {
    if (!entries_.empty()) __builtin_prefetch(&slots_[h & mask_]);
  }
  // Read-ahead in steps, for a walk that looks many keys up: once the
  // slot of `h` was asked for, asks for the entry a look-up tries first;
  // once that entry was asked for, asks for its key's text and hands its
  // value to `more`, which may ask for what the value points at. Hints
  // only: a look-up that goes on past the first slot reads the rest then.
  void prefetchEntryHashed(uint64_t h) const {
    if (const Entry* e = firstTried(h)) __builtin_prefetch(e);
  }
  template <typename More>
  void prefetchKeyHashed(uint64_t h, More more) const {
    if (const Entry* e = firstTried(h)) {
      __builtin_prefetch(e->key.data());
      more(e->value);
    }
  }
  bool containsHashed(std::string_view key, uint64_t h) const {
    return const_cast<NameTable*>(this)->findHashed(key, h) != nullptr;
  }

  // Puts `key` in unless present; a present key keeps its value. The value
  // and whether it was put in; values found before may move when a key goes
  // in beyond the room reserved.
  std::pair<V*, bool> insert(std::string_view key, V value) {
    return insertHashed(key, hashOf(key), std::move(value));
  }
  std::pair<V*, bool> insertHashed(std::string_view key, uint64_t h, V value) {
    if (2 * (entries_.size() + 1) > slots_.size()) rehash(slots_.size() * 2);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const uint64_t s = slots_[i];
      if (!s) {
        slots_[i] = slotOf(h, entries_.size());
        entries_.push_back(Entry{h, key, std::move(value)});
        return {&entries_.back().value, true};
      }
      if (tagOf(s) == tagOf(h)) {
        Entry& e = entries_[placeOf(s)];
        if (e.hash == h && sameName(e.key, key)) return {&e.value, false};
      }
    }
  }

 private:
  struct Entry {
    uint64_t hash;
    std::string_view key;
    V value;
  };

  const Entry* firstTried(uint64_t h) const {
    if (entries_.empty()) return nullptr;
    const uint64_t s = slots_[h & mask_];
    return s && tagOf(s) == tagOf(h) ? &entries_[placeOf(s)] : nullptr;
  }

  // A slot is 0 when free, else the high half of the hash over the entry's
  // place plus one.
  static uint64_t tagOf(uint64_t v) { return v >> 32; }
  static uint64_t slotOf(uint64_t hash, size_t place) {
    return (hash & ~uint64_t{0xFFFFFFFF}) | (static_cast<uint64_t>(place) + 1);
  }
  static size_t placeOf(uint64_t slot) { return static_cast<size_t>(slot & 0xFFFFFFFF) - 1; }

  void rehash(size_t count) {
    slots_.assign(count, 0);
    mask_ = count - 1;
    for (size_t p = 0; p < entries_.size(); ++p) {
      size_t i = entries_[p].hash & mask_;
      while (slots_[i]) i = (i + 1) & mask_;
      slots_[i] = slotOf(entries_[p].hash, p);
    }
  }

  std::vector<uint64_t> slots_;
  std::vector<Entry> entries_;
  size_t mask_ = 0;
};

}  // namespace quorvex
