#pragma once
// Stale-result guard: capture a lease before an await, check it after.
//
//   Generation loads_;
//   auto lease = loads_.lease();
//   auto data = co_await fetch();
//   if (!lease.isCurrent()) co_return;      // a newer load started, or owner gone
//
// bump() starts a new generation and makes every earlier lease stale. A
// lease outliving its Generation is stale too.
#include <QtGlobal>
#include <memory>

namespace quorvex {

class Lease {
 public:
  Lease() = default;  // never current
  bool isCurrent() const {
    auto counter = counter_.lock();
    return counter && *counter == value_;
  }
  quint64 value() const { return value_; }

 private:
  friend class Generation;
  Lease(std::weak_ptr<const quint64> counter, quint64 value)
      : counter_(std::move(counter)), value_(value) {}
  std::weak_ptr<const quint64> counter_;
  quint64 value_ = 0;
};

class Generation {
 public:
  Generation() : counter_(std::make_shared<quint64>(0)) {}
  Generation(const Generation&) = delete;
  Generation& operator=(const Generation&) = delete;

  Lease lease() const { return Lease(counter_, *counter_); }
  // Starts a new generation; answers its value.
  quint64 bump() { return ++*counter_; }
  // bump() and a lease of the new generation.
  Lease next() {
    bump();
    return lease();
  }
  quint64 current() const { return *counter_; }

 private:
  std::shared_ptr<quint64> counter_;
};

}  // namespace quorvex
