#pragma once
// Equality, hash and text form of the values that records hold.
//
// valueEquals is structural: lists compare element by element in order;
// maps and sets compare by content whatever the order; JSON objects compare
// by content too. Real numbers are equal when they are the same value or
// numerically equal, so NaN equals NaN and 0.0 equals -0.0. Date-times are
// equal when they denote the same instant and are both UTC or both local.
// valueHash agrees with valueEquals (order-free for maps and sets).
// valueText gives the text forms records print: "[a, b]" for lists, "{a, b}"
// for sets, "{k: v}" for maps, "null" for an absent value.
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "foundation/json/enum_desc.h"
#include "foundation/json/json.h"
#include "foundation/json/ordered_map.h"

namespace quorvex {

// A function value compared by identity: copies of one Callback are equal,
// two Callbacks made separately are not, even from the same code.
template <class Sig>
class Callback;

template <class Ret, class... Args>
class Callback<Ret(Args...)> {
 public:
  Callback() = default;
  template <class F>
  requires(!std::is_same_v<std::decay_t<F>, Callback> && std::is_invocable_r_v<Ret, F&, Args...>)
      Callback(F f)  // NOLINT(google-explicit-constructor)
      : fn_(std::make_shared<const std::function<Ret(Args...)>>(std::move(f))) {}

  explicit operator bool() const { return fn_ && *fn_; }
  Ret operator()(Args... args) const { return (*fn_)(std::forward<Args>(args)...); }
  std::size_t identity() const { return std::hash<const void*>()(fn_.get()); }

  friend bool operator==(const Callback& a, const Callback& b) { return a.fn_ == b.fn_; }

 private:
  std::shared_ptr<const std::function<Ret(Args...)>> fn_;
};

namespace value_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsQList : std::false_type {};
template <class T>
struct IsQList<QList<T>> : std::true_type {};

template <class T>
struct IsOrderedSet : std::false_type {};
template <class T>
struct IsOrderedSet<OrderedSet<T>> : std::true_type {};

template <class T>
struct IsOrderedMap : std::false_type {};
template <class K, class V>
struct IsOrderedMap<OrderedMap<K, V>> : std::true_type {};

template <class T>
struct IsQMap : std::false_type {};
template <class K, class V>
struct IsQMap<QMap<K, V>> : std::true_type {};

template <class T>
struct IsDuration : std::false_type {};
template <class R, class P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};

template <class T>
struct IsCallback : std::false_type {};
template <class S>
struct IsCallback<Callback<S>> : std::true_type {};

inline std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace value_detail

namespace rec {

// The description of a record: the record itself when it was described
// inside (QV_RECORD, QV_VALUE_RECORD), or the type that QV_DESCRIBE_RECORD
// made for a struct declared elsewhere.
template <class T>
struct DescOf {
  using type = void;
};
template <class T>
requires requires {
  T::fields();
}
struct DescOf<T> {
  using type = T;
};
template <class T>
requires(!requires { T::fields(); }) && requires(const T& t) {
  quorvexRecordDesc(t);
}
struct DescOf<T> {
  using type = decltype(quorvexRecordDesc(std::declval<const T&>()));
};

template <class T>
std::size_t recordHash(const T& r);
template <class T>
QString recordText(const T& r);

}  // namespace rec

// A record: a struct with a field description.
template <class T>
concept Record = !std::is_void_v<typename rec::DescOf<T>::type>;

// Order-dependent combination.
inline std::size_t hashCombine(std::size_t seed, std::size_t value) {
  return static_cast<std::size_t>(value_detail::mix(seed ^ value_detail::mix(value)));
}

// Structural equality and hash of JSON values: objects compare by content in
// any order, numbers numerically (1 equals 1.0).
bool jsonDeepEquals(const Json& a, const Json& b);
std::size_t jsonDeepHash(const Json& value);
// The text form of decoded JSON: texts as they stand, lists "[a, b]", maps
// "{k: v}".
QString jsonValueText(const Json& value);

// Real numbers print with at least one decimal ("800.0", "1.5"), NaN as
// "NaN", infinities as "Infinity" and "-Infinity".
QString realText(double value);
// Durations print as hours:minutes:seconds with six decimals ("0:00:30.000000").
QString durationText(std::chrono::microseconds value);
// Date-times print as "2024-01-02 03:04:05.000", UTC ones with a final "Z".
QString dateTimeText(const QDateTime& value);

template <class T>
bool valueEquals(const T& a, const T& b);

template <class T>
std::size_t valueHash(const T& value);

template <class T>
QString valueText(const T& value);

template <class T>
bool valueEquals(const T& a, const T& b) {
  using namespace value_detail;
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b;
  } else if constexpr (std::is_same_v<T, QDateTime>) {
    if (a.isValid() != b.isValid()) return false;
    if (!a.isValid()) return true;
    return a.toMSecsSinceEpoch() == b.toMSecsSinceEpoch() &&
           (a.timeSpec() == Qt::UTC) == (b.timeSpec() == Qt::UTC);
  } else if constexpr (std::is_same_v<T, Json>) {
    return jsonDeepEquals(a, b);
  } else if constexpr (IsOptional<T>::value) {
    if (a.has_value() != b.has_value()) return false;
    return !a.has_value() || valueEquals(*a, *b);
  } else if constexpr (IsQList<T>::value) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
      if (!valueEquals(a[i], b[i])) return false;
    return true;
  } else if constexpr (IsOrderedSet<T>::value) {
    if (a.size() != b.size()) return false;
    for (const auto& item : a) {
      bool found = false;
      for (const auto& other : b)
        if (valueEquals(item, other)) {
          found = true;
          break;
        }
      if (!found) return false;
    }
    return true;
  } else if constexpr (IsOrderedMap<T>::value) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a) {
      const auto* other = b.find(key);
      if (!other || !valueEquals(value, *other)) return false;
    }
    return true;
  } else if constexpr (IsQMap<T>::value) {
    if (a.size() != b.size()) return false;
    for (auto ia = a.cbegin(), ib = b.cbegin(); ia != a.cend(); ++ia, ++ib)
      if (!(ia.key() == ib.key()) || !valueEquals(ia.value(), ib.value())) return false;
    return true;
  } else {
    return a == b;
  }
}

template <class T>
std::size_t valueHash(const T& value) {
  using namespace value_detail;
  if constexpr (std::is_same_v<T, bool>) {
    return value ? 0x51ed27u : 0x2f1a8bu;
  } else if constexpr (std::is_enum_v<T>) {
    return std::hash<long long>()(static_cast<long long>(value));
  } else if constexpr (std::is_integral_v<T>) {
    return std::hash<long long>()(static_cast<long long>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(value)) return 0x7ff8u;
    if (value == 0) return 0;
    return std::hash<double>()(static_cast<double>(value));
  } else if constexpr (std::is_same_v<T, QString>) {
    return qHash(value);
  } else if constexpr (std::is_same_v<T, QDateTime>) {
    if (!value.isValid()) return 0x1d47u;
    return hashCombine(std::hash<qint64>()(value.toMSecsSinceEpoch()), value.timeSpec() == Qt::UTC);
  } else if constexpr (std::is_same_v<T, Json>) {
    return jsonDeepHash(value);
  } else if constexpr (IsOptional<T>::value) {
    return value ? hashCombine(0x0b7u, valueHash(*value)) : 0x0a1u;
  } else if constexpr (IsQList<T>::value) {
    std::size_t h = 0x1157u;
    for (const auto& item : value) h = hashCombine(h, valueHash(item));
    return h;
  } else if constexpr (IsOrderedSet<T>::value) {
    std::size_t h = 0x5e7u;
    for (const auto& item : value) h += static_cast<std::size_t>(mix(valueHash(item)));
    return h;
  } else if constexpr (IsOrderedMap<T>::value) {
    std::size_t h = 0x3a9u;
    for (const auto& [key, item] : value)
      h += static_cast<std::size_t>(mix(hashCombine(valueHash(key), valueHash(item))));
    return h;
  } else if constexpr (IsQMap<T>::value) {
    std::size_t h = 0x3a9u;
    for (auto it = value.cbegin(); it != value.cend(); ++it)
      h += static_cast<std::size_t>(mix(hashCombine(valueHash(it.key()), valueHash(it.value()))));
    return h;
  } else if constexpr (IsDuration<T>::value) {
    return std::hash<long long>()(static_cast<long long>(
        std::chrono::duration_cast<std::chrono::microseconds>(value).count()));
  } else if constexpr (IsCallback<T>::value) {
    return value.identity();
  } else if constexpr (Record<T>) {
    return rec::recordHash(value);
  } else {
    return qHash(value);
  }
}

template <class T>
QString valueText(const T& value) {
  using namespace value_detail;
  if constexpr (std::is_same_v<T, bool>) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
  } else if constexpr (DescribedEnum<T>) {
    return enumText(value);
  } else if constexpr (std::is_integral_v<T>) {
    return QString::number(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return realText(static_cast<double>(value));
  } else if constexpr (std::is_same_v<T, QString>) {
    return value;
  } else if constexpr (std::is_same_v<T, QDateTime>) {
    return dateTimeText(value);
  } else if constexpr (std::is_same_v<T, Json>) {
    return jsonValueText(value);
  } else if constexpr (IsOptional<T>::value) {
    return value ? valueText(*value) : QStringLiteral("null");
  } else if constexpr (IsQList<T>::value || IsOrderedSet<T>::value) {
    QString out = IsQList<T>::value ? QStringLiteral("[") : QStringLiteral("{");
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += QStringLiteral(", ");
      first = false;
      out += valueText(item);
    }
    out += IsQList<T>::value ? u']' : u'}';
    return out;
  } else if constexpr (IsOrderedMap<T>::value) {
    QString out = QStringLiteral("{");
    bool first = true;
    for (const auto& [key, item] : value) {
      if (!first) out += QStringLiteral(", ");
      first = false;
      out += valueText(key) + QStringLiteral(": ") + valueText(item);
    }
    return out + u'}';
  } else if constexpr (IsQMap<T>::value) {
    QString out = QStringLiteral("{");
    for (auto it = value.cbegin(); it != value.cend(); ++it) {
      if (it != value.cbegin()) out += QStringLiteral(", ");
      out += valueText(it.key()) + QStringLiteral(": ") + valueText(it.value());
    }
    return out + u'}';
  } else if constexpr (IsDuration<T>::value) {
    return durationText(std::chrono::duration_cast<std::chrono::microseconds>(value));
  } else if constexpr (IsCallback<T>::value) {
    return QStringLiteral("Closure");
  } else if constexpr (Record<T>) {
    return rec::recordText(value);
  } else {
    static_assert(sizeof(T) == 0, "no text form for this type");
  }
}

}  // namespace quorvex
