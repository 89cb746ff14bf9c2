#pragma once
// Sorted maps and sets kept in one vector each, for the large results that
// are built once and then read (a profile's regions, renames and group
// members): a tree paid an allocation and a walk of compares per key, and a
// free per key again. Read like std::map and std::set, in key order. An
// insert into the middle moves the tail, so the few additions after the
// build are cheap and many are not; keys arriving in order go on at the end.
#include <algorithm>
#include <cassert>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quorvex {

namespace flat_detail {

// Which of several items with one key a build keeps: the first as
// std::map's insert would, or the last as assigning in turn would.
enum class Keep { first, last };

// Items already in key order, one per key: taken as they are.
struct SortedUnique {};

// Sorts stably and keeps one item per key.
template <typename T, typename KeyOf, typename Less>
void sortUnique(std::vector<T>& items, Keep keep, KeyOf keyOf, Less less) {
  std::stable_sort(items.begin(), items.end(),
                   [&](const T& a, const T& b) { return less(keyOf(a), keyOf(b)); });
  if (items.empty()) return;
  size_t out = 0;
  for (size_t i = 1; i < items.size(); ++i) {
    if (less(keyOf(items[out]), keyOf(items[i]))) {
      if (++out != i) items[out] = std::move(items[i]);
    } else if (keep == Keep::last) {
      items[out] = std::move(items[i]);
    }
  }
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(out + 1), items.end());
}

}  // namespace flat_detail

template <typename K, typename V, typename Less = std::less<>>
class FlatMap {
 public:
  using key_type = K;
  using mapped_type = V;
  // The key is not const, so that the vector can move its items; changing
  // one through an iterator breaks the order.
  using value_type = std::pair<K, V>;
  using container_type = std::vector<value_type>;
  using iterator = typename container_type::iterator;
  using const_iterator = typename container_type::const_iterator;
  using size_type = typename container_type::size_type;
  using Keep = flat_detail::Keep;
  using SortedUnique = flat_detail::SortedUnique;

  FlatMap() = default;
  // As std::map's: the first of equal keys stays.
  FlatMap(std::initializer_list<value_type> items) : FlatMap(container_type(items), Keep::first) {}
  FlatMap(container_type items, Keep keep) : items_(std::move(items)) {
    flat_detail::sortUnique(
        items_, keep, [](const value_type& v) -> const K& { return v.first; }, Less{});
  }
  FlatMap(SortedUnique, container_type items) : items_(std::move(items)) {
    assert(std::adjacent_find(items_.begin(), items_.end(), [](const auto& a, const auto& b) {
             return !less(a.first, b.first);
           }) == items_.end());
  }

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  size_type size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void reserve(size_type n) { items_.reserve(n); }
  void clear() { items_.clear(); }
  value_type& back() { return items_.back(); }
  const value_type& back() const { return items_.back(); }

  template <typename Q>
  iterator find(const Q& key) {
    const auto it = lowerBound(key);
    return it != end() && !less(key, it->first) ? it : end();
  }
  template <typename Q>
  const_iterator find(const Q& key) const {
    return const_cast<FlatMap*>(this)->find(key);
  }
  template <typename Q>
  size_type count(const Q& key) const {
    return find(key) != end() ? 1 : 0;
  }
  template <typename Q>
  bool contains(const Q& key) const {
    return find(key) != end();
  }
  template <typename Q>
  V& at(const Q& key) {
    const auto it = find(key);
    if (it == end()) throw std::out_of_range("FlatMap::at: no such key");
    return it->second;
  }
  template <typename Q>
  const V& at(const Q& key) const {
    return const_cast<FlatMap*>(this)->at(key);
  }

  V& operator[](const K& key) {
    const auto it = lowerBound(key);
    if (it != end() && !less(key, it->first)) return it->second;
    return items_.emplace(it, key, V())->second;
  }
  // Without a search when the key goes after every key there (the way a
  // build in key order adds them); an earlier key goes to its place. A key
  // there already keeps its value, as std::map's emplace_hint.
  bool emplaceAtEnd(K key, V value) {
    if (empty() || less(items_.back().first, key)) {
      items_.emplace_back(std::move(key), std::move(value));
      return true;
    }
    const auto it = lowerBound(key);
    if (it != end() && !less(key, it->first)) return false;
    items_.emplace(it, std::move(key), std::move(value));
    return true;
  }
  // Adds every item of `over`, in one walk of both; for a key in both the
  // value of `over` wins, as assigning each of its items in turn would.
  void assignAll(FlatMap over) {
    if (over.empty()) return;
    if (empty()) {
      items_ = std::move(over.items_);
      return;
    }
    container_type merged;
    merged.reserve(items_.size() + over.items_.size());
    auto a = items_.begin();
    auto b = over.items_.begin();
    while (a != items_.end() && b != over.items_.end()) {
      if (less(a->first, b->first)) {
        merged.push_back(std::move(*a++));
      } else {
        if (!less(b->first, a->first)) ++a;
        merged.push_back(std::move(*b++));
      }
    }
    std::move(a, items_.end(), std::back_inserter(merged));
    std::move(b, over.items_.end(), std::back_inserter(merged));
    items_ = std::move(merged);
  }

  template <typename Q>
  size_type erase(const Q& key) {
    const auto it = find(key);
    if (it == end()) return 0;
    items_.erase(it);
    return 1;
  }

  bool operator==(const FlatMap&) const = default;

 private:
  template <typename A, typename B>
  static bool less(const A& a, const B& b) {
    return Less{}(a, b);
  }
  template <typename Q>
  iterator lowerBound(const Q& key) {
    return std::lower_bound(items_.begin(), items_.end(), key,
                            [](const value_type& v, const Q& k) { return less(v.first, k); });
  }

  container_type items_;
};

template <typename K, typename Less = std::less<>>
class FlatSet {
 public:
  using key_type = K;
  using value_type = K;
  using container_type = std::vector<K>;
  using iterator = typename container_type::const_iterator;
  using const_iterator = typename container_type::const_iterator;
  using size_type = typename container_type::size_type;
  using Keep = flat_detail::Keep;
  using SortedUnique = flat_detail::SortedUnique;

  FlatSet() = default;
  FlatSet(std::initializer_list<K> items) : FlatSet(container_type(items)) {}
  explicit FlatSet(container_type items) : items_(std::move(items)) {
    flat_detail::sortUnique(
        items_, Keep::first, [](const K& k) -> const K& { return k; }, Less{});
  }
  FlatSet(SortedUnique, container_type items) : items_(std::move(items)) {
    assert(std::adjacent_find(items_.begin(), items_.end(), [](const K& a, const K& b) {
             return !Less{}(a, b);
           }) == items_.end());
  }

  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  size_type size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void reserve(size_type n) { items_.reserve(n); }
  void clear() { items_.clear(); }

  template <typename Q>
  const_iterator find(const Q& key) const {
    const auto it = lowerBound(key);
    return it != end() && !Less{}(key, *it) ? it : end();
  }
  template <typename Q>
  size_type count(const Q& key) const {
    return find(key) != end() ? 1 : 0;
  }
  template <typename Q>
  bool contains(const Q& key) const {
    return find(key) != end();
  }
  bool insert(K key) {
    const auto it = lowerBound(key);
    if (it != end() && !Less{}(key, *it)) return false;
    items_.insert(it, std::move(key));
    return true;
  }
  // As FlatMap::emplaceAtEnd.
  bool emplaceAtEnd(K key) {
    if (empty() || Less{}(items_.back(), key)) {
      items_.push_back(std::move(key));
      return true;
    }
    return insert(std::move(key));
  }

  bool operator==(const FlatSet&) const = default;

 private:
  template <typename Q>
  const_iterator lowerBound(const Q& key) const {
    return std::lower_bound(items_.begin(), items_.end(), key,
                            [](const K& v, const Q& k) { return Less{}(v, k); });
  }

  container_type items_;
};

}  // namespace quorvex
