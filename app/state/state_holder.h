#pragma once
// The holders of the state container, on Qt's bindable properties.
//
//   StateHolder<bool> init{"initProvider", false};
//   init.set(true);                                   // notifies: the value changed
//   auto handle = init.listen([](const bool& prev, const bool& next) { ... });
//
//   DerivedHolder<bool> started{"isStartProvider", [&] { return runTime.value().has_value(); }};
//
// A holder notifies when a stored value differs from the old one by its
// type's equality (records field by field, CappedList by object identity,
// reals so that a NaN always notifies). Holders of plain lists notify on
// every store, even of an equal list. A derived holder is a binding over
// the holders it reads; it recomputes when one of them notifies and tells
// its own watchers only when its result differs. Everything lives on the
// interface thread.
//
// No exception crosses Qt's property machinery: an exception thrown there
// leaves the notification half done (bindings that stop following their
// inputs, observers left mid-update). A watcher that throws is logged and
// the others still hear; a derived holder whose computation throws keeps
// its last value.
#include <QProperty>
#include <QString>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "foundation/async/failure.h"
#include "foundation/json/enum_desc.h"
#include "foundation/logging/app_log.h"
#include "state/capped_list.h"

namespace quorvex {

enum class NotifyRule {
  onChange,     // only when the new value differs
  onEveryStore  // every store, equal or not
};

// What a listener subscription returns; the subscription ends with it.
using ListenHandle = std::shared_ptr<void>;

namespace holder_detail {

inline void logContained(const QString& holder, const char* what) {
  appLog(QStringLiteral("[state] %1 of %2 threw (contained): %3")
             .arg(QString::fromLatin1(what), holder, describeException(std::current_exception())),
         LogLevel::warning);
}

template <class T, class Holder>
ListenHandle listenTo(const Holder& holder, std::function<void(const T&, const T&)> callback,
                      bool fireImmediately) {
  struct Subscription {
    T previous;
    QPropertyNotifier notifier;
  };
  auto subscription = std::make_shared<Subscription>(Subscription{holder.value(), {}});
  if (fireImmediately) callback(subscription->previous, subscription->previous);
  Subscription* raw = subscription.get();
  subscription->notifier = holder.addNotifier([raw, &holder, callback = std::move(callback)] {
    T next = holder.value();
    T previous = std::exchange(raw->previous, next);
    try {
      callback(previous, next);
    } catch (...) {
      logContained(holder.name(), "a watcher");
    }
  });
  return subscription;
}

}  // namespace holder_detail

// What a plain holder keeps: the value and, for holders that notify on
// every store, a stamp that every store changes.
template <class T>
struct HeldValue {
  T value;
  quint64 stamp = 0;
  friend bool operator==(const HeldValue& a, const HeldValue& b) {
    return a.stamp == b.stamp && a.value == b.value;
  }
};

// Listening, shared by plain and derived holders.
template <class Self, class T>
class Watchable {
 public:
  // Called with the previous and the new value on every notification; with
  // fireImmediately once at once with the current value (as both). The
  // holder must outlive the handle.
  ListenHandle listen(std::function<void(const T&, const T&)> callback,
                      bool fireImmediately = false) const {
    return holder_detail::listenTo<T>(self(), std::move(callback), fireImmediately);
  }
  template <class F>
  QPropertyNotifier addNotifier(F f) const {
    return self().watchedProperty().addNotifier(std::move(f));
  }

 private:
  const Self& self() const { return static_cast<const Self&>(*this); }
};

template <class T>
class StateHolder : public Watchable<StateHolder<T>, T> {
 public:
  StateHolder(QString name, T initial, NotifyRule rule = NotifyRule::onChange)
      : name_(std::move(name)), rule_(rule), property_(HeldValue<T>{std::move(initial), 0}) {}
  StateHolder(const StateHolder&) = delete;
  StateHolder& operator=(const StateHolder&) = delete;

  const QString& name() const { return name_; }
  // Inside a binding this makes the binding depend on the holder.
  T value() const { return property_.value().value; }

  void set(T next) {
    const quint64 stamp = property_.value().stamp + (rule_ == NotifyRule::onEveryStore ? 1 : 0);
    property_.setValue(HeldValue<T>{std::move(next), stamp});
  }
  template <class F>
  void update(F&& transform) {
    set(transform(value()));
  }
  // A transform answering none leaves the value as it is.
  template <class F>
  void updateOrKeep(F&& transform) {
    std::optional<T> next = transform(value());
    if (next) set(std::move(*next));
  }
  // Stores the value plus one and answers the old value.
  T increment() requires std::is_integral_v<T> {
    const T old = value();
    set(old + 1);
    return old;
  }

  QProperty<HeldValue<T>>& watchedProperty() const { return property_; }

 private:
  QString name_;
  NotifyRule rule_;
  mutable QProperty<HeldValue<T>> property_;
};

// Appending to a capped list holder: a copy around the same entries, one
// entry more, stored (so watchers hear of it).
template <class E>
void appendToListState(StateHolder<CappedList<E>>& holder, E entry) {
  CappedList<E> next = holder.value().sharedCopy();
  next.add(std::move(entry));
  holder.set(std::move(next));
}

template <class E>
void clearListState(StateHolder<CappedList<E>>& holder) {
  CappedList<E> next = holder.value().sharedCopy();
  next.clear();
  holder.set(std::move(next));
}

namespace holder_detail {

// Qt 6.4 keeps a binding's dependencies past the first four in a vector and
// remembers the one that told it of a change by address; when the binding,
// recomputed inside that notification, reads more holders than the vector
// ever held, the vector moves and the notification reads freed memory (a
// crash in notifyNonRecursive). A first computation that also reads these
// never-changing properties leaves room for that many more dependencies, so
// the vector never has to move afterwards.
inline constexpr int kDependencyRoom = 60;

inline void reserveDependencyRoom() {
  // Per thread: reading a property links into its list of observers.
  thread_local auto* room = new std::array<QProperty<int>, kDependencyRoom>();
  for (const QProperty<int>& property : *room) (void)property.value();
}

}  // namespace holder_detail

template <class T>
class DerivedHolder : public Watchable<DerivedHolder<T>, T> {
 public:
  DerivedHolder(QString name, std::function<T()> compute) : name_(std::move(name)) {
    property_.setBinding([name = name_, compute = std::move(compute),
                          last = std::make_shared<std::optional<T>>(), reserved = false]() mutable -> T {
      if (!std::exchange(reserved, true)) holder_detail::reserveDependencyRoom();
      try {
        T value = compute();
        *last = value;
        return value;
      } catch (...) {
        holder_detail::logContained(name, "the computation");
        return last->has_value() ? **last : T{};
      }
    });
  }
  DerivedHolder(const DerivedHolder&) = delete;
  DerivedHolder& operator=(const DerivedHolder&) = delete;

  const QString& name() const { return name_; }
  T value() const { return property_.value(); }
  QProperty<T>& watchedProperty() const { return property_; }

 private:
  QString name_;
  mutable QProperty<T> property_;
};

// One field selected out of a holder: its watchers hear only of changes of
// that field (by the field's own equality).
//
//   auto mode = selectField(state.patchClashConfigProvider, &ClashConfig::mode);
//   auto watch = mode->listen(...);
template <class H, class R, class C>
std::unique_ptr<DerivedHolder<R>> selectField(const H& holder, R C::*field) {
  return std::make_unique<DerivedHolder<R>>(holder.name() + QStringLiteral(".select"),
                                            [&holder, field] { return holder.value().*field; });
}
template <class H, class F>
auto selectFrom(const H& holder, F select) {
  using R = std::decay_t<decltype(select(holder.value()))>;
  return std::make_unique<DerivedHolder<R>>(
      holder.name() + QStringLiteral(".select"),
      [&holder, select = std::move(select)] { return select(holder.value()); });
}

// ---- keyed holders --------------------------------------------------------

namespace holder_detail {

template <class K>
QString keyText(const K& key);

template <class Tuple, std::size_t... I>
QString tupleText(const Tuple& t, std::index_sequence<I...>) {
  QString out = QStringLiteral("(");
  ((out += (I == 0 ? QString() : QStringLiteral(", ")) + keyText(std::get<I>(t))), ...);
  return out + u')';
}

template <class K>
QString keyText(const K& key) {
  if constexpr (std::is_same_v<K, QString>) {
    return key;
  } else if constexpr (std::is_same_v<K, bool>) {
    return key ? QStringLiteral("true") : QStringLiteral("false");
  } else if constexpr (DescribedEnum<K>) {
    return enumText(key);
  } else if constexpr (std::is_integral_v<K>) {
    return QString::number(key);
  } else if constexpr (requires {
                         key.has_value();
                         *key;
                       }) {
    return key ? keyText(*key) : QStringLiteral("null");
  } else {
    return tupleText(key, std::make_index_sequence<std::tuple_size_v<K>>());
  }
}

template <class K>
inline constexpr bool isTupleKey = false;
template <class... A>
inline constexpr bool isTupleKey<std::tuple<A...>> = true;
template <class A, class B>
inline constexpr bool isTupleKey<std::pair<A, B>> = true;

}  // namespace holder_detail

// "family(key)"; a tuple key prints its own parentheses only.
template <class K>
QString familyMemberName(const QString& family, const K& key) {
  if constexpr (holder_detail::isTupleKey<K>)
    return family + holder_detail::keyText(key);
  else
    return family + u'(' + holder_detail::keyText(key) + u')';
}

// One plain holder per key, made on first use and kept.
template <class K, class T>
class HolderFamily {
 public:
  HolderFamily(QString name, std::function<T(const K&)> initial,
               NotifyRule rule = NotifyRule::onChange)
      : name_(std::move(name)), initial_(std::move(initial)), rule_(rule) {}

  const QString& name() const { return name_; }
  StateHolder<T>& member(const K& key) {
    auto it = members_.find(key);
    if (it == members_.end())
      it = members_
               .emplace(key, std::make_unique<StateHolder<T>>(familyMemberName(name_, key),
                                                              initial_(key), rule_))
               .first;
    return *it->second;
  }
  bool hasMember(const K& key) const { return members_.count(key) != 0; }
  int memberCount() const { return static_cast<int>(members_.size()); }

 private:
  QString name_;
  std::function<T(const K&)> initial_;
  NotifyRule rule_;
  std::map<K, std::unique_ptr<StateHolder<T>>> members_;
};

// One derived holder per key; `compute` gets the key and reads holders.
template <class K, class T>
class DerivedFamily {
 public:
  DerivedFamily(QString name, std::function<T(const K&)> compute)
      : name_(std::move(name)), compute_(std::move(compute)) {}

  const QString& name() const { return name_; }
  DerivedHolder<T>& member(const K& key) {
    auto it = members_.find(key);
    if (it == members_.end()) {
      auto compute = compute_;
      it = members_
               .emplace(key, std::make_unique<DerivedHolder<T>>(
                                 familyMemberName(name_, key),
                                 [compute, key]() -> T { return compute(key); }))
               .first;
    }
    return *it->second;
  }
  int memberCount() const { return static_cast<int>(members_.size()); }

 private:
  QString name_;
  std::function<T(const K&)> compute_;
  std::map<K, std::unique_ptr<DerivedHolder<T>>> members_;
};

}  // namespace quorvex
