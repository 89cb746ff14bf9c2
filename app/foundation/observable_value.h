#pragma once
// A value and the listeners that hear every store of it, for services whose
// state others read without a property binding.
#include <QList>
#include <functional>
#include <utility>

namespace quorvex {

// A value and its listeners, called in the order they subscribed each time
// a value is stored. A listener added during a notification is first
// called by the next one.
template <class T>
class ObservableValue {
 public:
  using Listener = std::function<void(const T&)>;

  explicit ObservableValue(T initial = T()) : value_(std::move(initial)) {}

  const T& value() const { return value_; }
  void set(T next) {
    value_ = std::move(next);
    const qsizetype count = listeners_.size();
    for (qsizetype i = 0; i < count && i < listeners_.size(); ++i) {
      const auto listener = listeners_[i].second;  // a listener may unsubscribe
      if (listener) listener(value_);
    }
  }
  int subscribe(Listener listener) {
    listeners_.append({++lastId_, std::move(listener)});
    return lastId_;
  }
  void unsubscribe(int id) {
    for (auto& entry : listeners_)
      if (entry.first == id) entry.second = nullptr;
  }
  qsizetype listenerCount() const {
    qsizetype n = 0;
    for (const auto& entry : listeners_) n += entry.second ? 1 : 0;
    return n;
  }

 private:
  T value_;
  QList<std::pair<int, Listener>> listeners_;
  int lastId_ = 0;
};

}  // namespace quorvex
