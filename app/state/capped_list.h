#pragma once
// A list that keeps only its newest entries, for logs, requests and traffic.
//
//   CappedList<Log> logs(1000);
//   CappedList<Log> next = logs.sharedCopy();  // a new list object, same entries
//   next.add(entry);             // seen by `logs` too; the oldest beyond 1000 go
//
// Equality is object identity: a C++ copy of a value is the same list
// object (a record holding it compares equal to its copy), while
// sharedCopy() makes a new object around the same sequence. Appending to a
// list held in a state holder therefore costs no copy of the entries, and
// storing the new object always notifies the holder's watchers. A cap of 0
// keeps everything.
#include <QList>
#include <QtGlobal>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

namespace quorvex {

namespace capped_detail {
inline quint64 nextListIdentity() {
  static std::atomic<quint64> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace capped_detail

template <class T>
class CappedList {
 public:
  explicit CappedList(qint64 cap = 0, QList<T> items = {})
      : cap_(cap), items_(std::make_shared<QList<T>>(std::move(items))), counts_(std::make_shared<Counts>()) {
    trim();
  }
  // A new list object with the same cap around the same entries.
  CappedList sharedCopy() const {
    CappedList copy(*this);
    copy.identity_ = capped_detail::nextListIdentity();
    return copy;
  }

  qint64 cap() const { return cap_; }
  qsizetype size() const { return items_->size(); }
  bool isEmpty() const { return items_->isEmpty(); }
  const T& at(qsizetype i) const { return items_->at(i); }
  const T& last() const { return items_->last(); }
  // The entries, oldest first; the view changes when anyone adds.
  const QList<T>& items() const { return *items_; }
  // A snapshot that later additions leave alone.
  QList<T> toFixedList() const { return QList<T>(*items_); }

  // Appends, then drops the oldest entries beyond the cap in one range.
  void add(T entry) {
    items_->append(std::move(entry));
    ++counts_->added;
    trim();
  }
  void clear() {
    items_->clear();
    ++counts_->clears;
  }
  // Entries added and clears made over the shared sequence's life, for a
  // reader that takes only what came since it last looked: the newest
  // min(added now - added then, size()) entries are new, unless a clear
  // came between.
  quint64 addedCount() const { return counts_->added; }
  quint64 clearCount() const { return counts_->clears; }

  // Whether both share one sequence (copies of one list do).
  bool sharesItemsWith(const CappedList& other) const { return items_ == other.items_; }
  quint64 identity() const { return identity_; }

  friend bool operator==(const CappedList& a, const CappedList& b) {
    return a.identity_ == b.identity_;
  }
  friend std::size_t qHash(const CappedList& list, std::size_t seed = 0) {
    return std::hash<quint64>()(list.identity_) ^ seed;
  }

 private:
  void trim() {
    if (cap_ > 0 && items_->size() > cap_) items_->remove(0, items_->size() - cap_);
  }

  struct Counts {
    quint64 added = 0;
    quint64 clears = 0;
  };
  qint64 cap_ = 0;
  std::shared_ptr<QList<T>> items_;
  std::shared_ptr<Counts> counts_;
  quint64 identity_ = capped_detail::nextListIdentity();
};

}  // namespace quorvex
