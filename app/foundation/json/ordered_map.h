#pragma once
// Maps and sets that remember the order in which keys first arrived, so a
// stored object or list is written back in the order it was read. Equality
// ignores that order: two maps are equal when they hold the same keys with
// equal values, two sets when they hold the same elements.
#include <QHash>
#include <QList>
#include <initializer_list>
#include <utility>

namespace quorvex {

template <class K, class V>
class OrderedMap {
 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<K, V>;
  using const_iterator = typename QList<value_type>::const_iterator;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<value_type> items) {
    for (const auto& item : items) insert(item.first, item.second);
  }

  qsizetype size() const { return items_.size(); }
  bool isEmpty() const { return items_.isEmpty(); }
  bool contains(const K& key) const { return indexOf(key) >= 0; }
  // Null when the key is absent.
  const V* find(const K& key) const {
    const qsizetype i = indexOf(key);
    return i < 0 ? nullptr : &items_[i].second;
  }
  V value(const K& key, const V& fallback = V()) const {
    const V* found = find(key);
    return found ? *found : fallback;
  }
  // A key already present keeps its place and takes the new value.
  void insert(const K& key, V value) {
    const qsizetype i = indexOf(key);
    if (i >= 0) {
      items_[i].second = std::move(value);
    } else {
      index_.insert(key, items_.size());
      items_.push_back(value_type(key, std::move(value)));
    }
  }
  bool remove(const K& key) {
    const qsizetype i = indexOf(key);
    if (i < 0) return false;
    items_.removeAt(i);
    index_.remove(key);
    for (qsizetype j = i; j < items_.size(); ++j) index_[items_[j].first] = j;
    return true;
  }
  QList<K> keys() const {
    QList<K> out;
    out.reserve(items_.size());
    for (const auto& item : items_) out.push_back(item.first);
    return out;
  }
  const QList<value_type>& entries() const { return items_; }
  const_iterator begin() const { return items_.cbegin(); }
  const_iterator end() const { return items_.cend(); }

  friend bool operator==(const OrderedMap& a, const OrderedMap& b) {
    if (a.items_.size() != b.items_.size()) return false;
    for (const auto& item : a.items_) {
      const V* other = b.find(item.first);
      if (!other || !(item.second == *other)) return false;
    }
    return true;
  }

 private:
  qsizetype indexOf(const K& key) const { return index_.value(key, -1); }
  QList<value_type> items_;
  // Key to position in items_: the core's answers hold thousands of names.
  QHash<K, qsizetype> index_;
};

template <class T>
class OrderedSet {
 public:
  using value_type = T;
  using const_iterator = typename QList<T>::const_iterator;

  OrderedSet() = default;
  OrderedSet(std::initializer_list<T> items) {
    for (const auto& item : items) insert(item);
  }

  qsizetype size() const { return items_.size(); }
  bool isEmpty() const { return items_.isEmpty(); }
  bool contains(const T& item) const { return items_.contains(item); }
  // False when the element was already there (it keeps its first place).
  bool insert(const T& item) {
    if (items_.contains(item)) return false;
    items_.push_back(item);
    return true;
  }
  bool remove(const T& item) { return items_.removeOne(item); }
  const QList<T>& values() const { return items_; }
  const_iterator begin() const { return items_.cbegin(); }
  const_iterator end() const { return items_.cend(); }

  friend bool operator==(const OrderedSet& a, const OrderedSet& b) {
    if (a.items_.size() != b.items_.size()) return false;
    for (const auto& item : a.items_)
      if (!b.items_.contains(item)) return false;
    return true;
  }

 private:
  QList<T> items_;
};

}  // namespace quorvex
