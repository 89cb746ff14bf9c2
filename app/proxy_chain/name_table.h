#pragma once
// A map from texts to small values for look-ups over every node of a large
// profile. Keys are views: the texts they view must stay put while the
// table is used. Slots sit in one array and keep each key's hash, so a
// look-up touches one slot and, on a hash match, the key's text; the
// standard unordered containers chase a list node per key, which on a tree
// larger than the cache costs a memory miss each.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex {

template <typename V, typename Hash = std::hash<std::string_view>>
class NameTable {
 public:
  explicit NameTable(size_t expected = 0) { reserve(expected); }

  // Room for `count` keys without growing.
  void reserve(size_t count) {
    size_t want = 16;
    while (want < 2 * count) want *= 2;
    if (want > slots_.size()) rehash(want);
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The value of `key`, nullptr when absent.
  V* find(std::string_view key) {
    if (size_ == 0) return nullptr;
    const uint64_t h = hashOf(key);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.hash == h && s.key == key) return &s.value;
    }
  }
  const V* find(std::string_view key) const { return const_cast<NameTable*>(this)->find(key); }
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Puts `key` in unless present; a present key keeps its value. The value
  // and whether it was put in.
  std::pair<V*, bool> insert(std::string_view key, V value) {
    if (2 * (size_ + 1) > slots_.size()) rehash(slots_.size() * 2);
    const uint64_t h = hashOf(key);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (!s.used) {
        s = Slot{h, key, std::move(value), true};
        ++size_;
        return {&s.value, true};
      }
      if (s.hash == h && s.key == key) return {&s.value, false};
    }
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    std::string_view key;
    V value{};
    bool used = false;
  };

  static uint64_t hashOf(std::string_view key) { return static_cast<uint64_t>(Hash{}(key)); }

  void rehash(size_t count) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(count, Slot{});
    mask_ = count - 1;
    for (Slot& s : old) {
      if (!s.used) continue;
      size_t i = s.hash & mask_;
      while (slots_[i].used) i = (i + 1) & mask_;
      slots_[i] = std::move(s);
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

}  // namespace quorvex
