#pragma once
// Records: plain structs described once by a field list, from which their
// JSON reader and writer, equality, hash, text form and copy-with-changes
// follow.
//
//   struct Tun {
//     bool enable = false;                 // the member initialisers are the defaults
//     TunStack stack = TunStack::mixed;
//     QList<QString> dnsHijack{QStringLiteral("any:53")};
//
//     QV_RECORD(Tun,
//               QV_FIELD(enable, "enable"),
//               QV_FIELD(stack, "stack"),
//               QV_FIELD(dnsHijack, "dns-hijack"))
//   };
//
// Field order is declaration order: it is the order of the JSON keys, of the
// text form and of the comparison. Field options (after the key):
//   rec::required           a missing or null key fails the read
//   rec::missingAs(v)       a missing or null key reads as v (not the default)
//   rec::noRead/noWrite     the key is never read / never written
//   rec::omitNull           the key is left out of the JSON while the value is null
//   rec::textMask("***")    the text form shows this instead of the value
//   rec::codec<C>           C::read(const Json&) / C::write(const T&) instead of
//                           the default codec for the field's type
//                           (rec::UsableCodec<T>: an optional nested record
//                           that reads as absent when it is of no use)
//   rec::tolerant           a value the field cannot read reads as a missing
//                           key would (the default, for a required field)
//                           instead of failing the read
//   rec::essential          the record is of no use without this field: a
//                           missing or null key, or a value the field cannot
//                           read, fails the read (readUsableRecord: gives nothing)
// Reading treats a missing key and null alike; a value of the wrong kind, or
// an enumeration text that is no member, fails with a JsonReadError whose path
// names the member. Unknown keys are ignored. A record may define
// `static void afterRead(Self&, const Json& object)` to finish a read; when it
// returns bool instead, false says the record read is of no use (the read
// fails, readUsableRecord gives nothing).
//
// readUsableRecord<T>(object, start) is for lists whose unusable elements are
// dropped: nothing when an essential field or afterRead says so, while any
// other field's failure still fails the read. Fields the object does not give
// (and tolerant ones it gives unreadable) keep `start`'s values, so a caller
// can supply defaults only known at the time of reading.
//
// readRecordNoting<T>(object, tolerated) reads like T::fromJson and adds one
// JsonReadError per value a tolerant field set aside, its path from the
// record read ("tun.stack"), so the caller can raise a recovery notice.
//
// A record may have JSON forms besides its own (a peer's key names, a more
// lenient reading): QV_RECORD_FORM(Form, Self, fields...) describes one at
// namespace scope, and rec::readRecordAs<Form>(object) and
// rec::writeRecordAs<Form>(record) read and write it. Equality, hash and text
// stay with the record's own description.
//
// QV_VALUE_RECORD describes a record without a JSON form.
#include <QList>
#include <QString>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "foundation/json/enum_desc.h"
#include "foundation/json/json.h"
#include "foundation/json/ordered_map.h"
#include "foundation/json/value_semantics.h"

namespace quorvex::rec {

enum Flag : unsigned {
  kRequired = 1,
  kNoRead = 2,
  kNoWrite = 4,
  kOmitNull = 8,
  kTolerant = 16,
  kEssential = 32
};

struct FlagOpt {
  unsigned flag;
};
inline constexpr FlagOpt required{kRequired};
inline constexpr FlagOpt noRead{kNoRead};
inline constexpr FlagOpt noWrite{kNoWrite};
inline constexpr FlagOpt omitNull{kOmitNull};
inline constexpr FlagOpt tolerant{kTolerant};
inline constexpr FlagOpt essential{kEssential};

// ---- noting what tolerant fields set aside ----------------------------------

namespace tolerance_detail {

// The list a noting read on this thread collects into; null when none runs,
// so plain reads pay nothing for it.
inline thread_local QList<JsonReadError>* t_sink = nullptr;

inline QList<JsonReadError>* sink() {
  return t_sink;
}

// What was noted since `mark` happened inside the value at `key`.
inline void placeWithin(QList<JsonReadError>* noted, qsizetype mark, const QString& key) {
  if (!noted) return;
  for (qsizetype i = mark; i < noted->size(); ++i) (*noted)[i] = (*noted)[i].within(key);
}

// A value read and then thrown away takes its notes along.
inline void dropSince(QList<JsonReadError>* noted, qsizetype mark) {
  if (noted && noted->size() > mark) noted->remove(mark, noted->size() - mark);
}

inline qsizetype markOf(const QList<JsonReadError>* noted) {
  return noted ? noted->size() : 0;
}

}  // namespace tolerance_detail

template <class V>
struct MissingAsOpt {
  V value;
};
template <class V>
MissingAsOpt<std::decay_t<V>> missingAs(V&& value) {
  return {std::forward<V>(value)};
}
inline MissingAsOpt<std::nullopt_t> missingAs(std::nullopt_t) {
  return {std::nullopt};
}

struct TextMaskOpt {
  const char* text;
};
inline TextMaskOpt textMask(const char* text) {
  return {text};
}

template <class C>
struct CodecOpt {};
template <class C>
inline constexpr CodecOpt<C> codec{};

// ---- default codecs -------------------------------------------------------

template <class T>
struct DefaultCodec;

template <class T>
T readInteger(const Json& j) {
  if (j.is_number_integer() || j.is_number_unsigned()) {
    if (j.is_number_unsigned()) {
      const auto u = j.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        throw JsonReadError({}, QStringLiteral("number out of range"));
      return static_cast<T>(u);
    }
    const auto i = j.get<std::int64_t>();
    if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (i > 0 &&
         static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
      throw JsonReadError({}, QStringLiteral("number out of range"));
    return static_cast<T>(i);
  }
  if (j.is_number_float()) {
    // Real numbers are cut toward zero.
    const double d = std::trunc(j.get<double>());
    if (!std::isfinite(d) || d < static_cast<double>(std::numeric_limits<T>::min()) ||
        d >= static_cast<double>(std::numeric_limits<T>::max()))
      throw JsonReadError({}, QStringLiteral("number out of range"));
    return static_cast<T>(d);
  }
  throw JsonReadError({}, QStringLiteral("expected a number, got ") + jsonKindName(j));
}

template <class T>
T readRecord(const Json& j);
template <class T>
Json writeRecord(const T& r);

template <class T>
struct DefaultCodec {
  static T read(const Json& j) {
    using namespace value_detail;
    if constexpr (std::is_same_v<T, bool>) {
      if (!j.is_boolean())
        throw JsonReadError({}, QStringLiteral("expected a boolean, got ") + jsonKindName(j));
      return j.get<bool>();
    } else if constexpr (DescribedEnum<T>) {
      return enumFromJson<T>(j);
    } else if constexpr (std::is_integral_v<T>) {
      return readInteger<T>(j);
    } else if constexpr (std::is_floating_point_v<T>) {
      if (!j.is_number())
        throw JsonReadError({}, QStringLiteral("expected a number, got ") + jsonKindName(j));
      return static_cast<T>(j.get<double>());
    } else if constexpr (std::is_same_v<T, QString> || std::is_same_v<T, QDateTime>) {
      return j.get<T>();
    } else if constexpr (std::is_same_v<T, Json>) {
      return j;
    } else if constexpr (IsDuration<T>::value) {
      // Durations are stored as whole microseconds.
      return std::chrono::duration_cast<T>(std::chrono::microseconds(readInteger<std::int64_t>(j)));
    } else if constexpr (IsOptional<T>::value) {
      if (j.is_null()) return std::nullopt;
      return DefaultCodec<typename T::value_type>::read(j);
    } else if constexpr (IsQList<T>::value || IsOrderedSet<T>::value) {
      if (!j.is_array())
        throw JsonReadError({}, QStringLiteral("expected a list, got ") + jsonKindName(j));
      T out;
      auto* noted = tolerance_detail::sink();
      for (std::size_t i = 0; i < j.size(); ++i) {
        const qsizetype mark = tolerance_detail::markOf(noted);
        try {
          if constexpr (IsQList<T>::value)
            out.push_back(DefaultCodec<typename T::value_type>::read(j[i]));
          else
            out.insert(DefaultCodec<typename T::value_type>::read(j[i]));
        } catch (const JsonReadError& e) {
          throw e.within(QStringLiteral("[%1]").arg(i));
        }
        if (noted) tolerance_detail::placeWithin(noted, mark, QStringLiteral("[%1]").arg(i));
      }
      return out;
    } else if constexpr (IsOrderedMap<T>::value || IsQMap<T>::value) {
      if (!j.is_object())
        throw JsonReadError({}, QStringLiteral("expected a map, got ") + jsonKindName(j));
      T out;
      auto* noted = tolerance_detail::sink();
      for (auto it = j.begin(); it != j.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        const qsizetype mark = tolerance_detail::markOf(noted);
        try {
          out.insert(key, DefaultCodec<typename T::mapped_type>::read(it.value()));
        } catch (const JsonReadError& e) {
          throw e.within(key);
        }
        if (noted) tolerance_detail::placeWithin(noted, mark, key);
      }
      return out;
    } else if constexpr (Record<T>) {
      return readRecord<T>(j);
    } else {
      static_assert(sizeof(T) == 0, "no JSON reading for this type");
    }
  }

  static Json write(const T& v) {
    using namespace value_detail;
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, Json>) {
      return Json(v);
    } else if constexpr (DescribedEnum<T>) {
      return enumToJson(v);
    } else if constexpr (std::is_integral_v<T> || std::is_floating_point_v<T>) {
      return Json(v);
    } else if constexpr (std::is_same_v<T, QString> || std::is_same_v<T, QDateTime>) {
      return Json(v);
    } else if constexpr (IsDuration<T>::value) {
      return Json(static_cast<std::int64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(v).count()));
    } else if constexpr (IsOptional<T>::value) {
      if (!v) return Json(nullptr);
      return DefaultCodec<typename T::value_type>::write(*v);
    } else if constexpr (IsQList<T>::value || IsOrderedSet<T>::value) {
      Json out = Json::array();
      for (const auto& item : v) out.push_back(DefaultCodec<typename T::value_type>::write(item));
      return out;
    } else if constexpr (IsOrderedMap<T>::value) {
      // The keys are unique already: appended, not looked up (a lookup in
      // ordered JSON walks every key written so far).
      Json out = Json::object();
      auto& members = out.get_ref<Json::object_t&>();
      members.reserve(static_cast<std::size_t>(v.size()));
      for (const auto& [key, item] : v)
        members.emplace_back(key.toStdString(), DefaultCodec<typename T::mapped_type>::write(item));
      return out;
    } else if constexpr (IsQMap<T>::value) {
      Json out = Json::object();
      auto& members = out.get_ref<Json::object_t&>();
      members.reserve(static_cast<std::size_t>(v.size()));
      for (auto it = v.cbegin(); it != v.cend(); ++it)
        members.emplace_back(it.key().toStdString(),
                             DefaultCodec<typename T::mapped_type>::write(it.value()));
      return out;
    } else if constexpr (Record<T>) {
      return writeRecord(v);
    } else {
      static_assert(sizeof(T) == 0, "no JSON writing for this type");
    }
  }
};

// Reads an enumeration text; a text that names no member gives `Fallback`.
// Other kinds of value still fail.
template <auto Fallback>
struct LenientEnumCodec {
  using E = decltype(Fallback);
  static E read(const Json& j) {
    if (!j.is_string())
      throw JsonReadError({}, QStringLiteral("expected text, got ") + jsonKindName(j));
    return enumFromStoredText<E>(std::string_view(j.get_ref<const std::string&>()))
        .value_or(Fallback);
  }
  static Json write(E v) { return enumToJson(v); }
};

// A nested record read inside a guard: the value must be an object, but any
// failure inside it gives the record's default instead of failing the read.
template <class T>
struct GuardedCodec {
  static T read(const Json& j) {
    if (!j.is_object())
      throw JsonReadError({}, QStringLiteral("expected a map, got ") + jsonKindName(j));
    auto* noted = tolerance_detail::sink();
    const qsizetype mark = tolerance_detail::markOf(noted);
    try {
      return readRecord<T>(j);
    } catch (const JsonReadError&) {
      tolerance_detail::dropSince(noted, mark);
      return T{};
    }
  }
  static Json write(const T& v) { return writeRecord(v); }
};

template <class T>
std::optional<T> readUsableRecord(const Json& j, T start);

// A nested record that may be of no use (see readUsableRecord) and then reads
// as absent; a value that is no map still fails (rec::tolerant lets it go).
template <class T>
struct UsableCodec {
  static std::optional<T> read(const Json& j) { return readUsableRecord<T>(j, T{}); }
  static Json write(const std::optional<T>& v) { return v ? writeRecord(*v) : Json(); }
};

// ---- field descriptors ----------------------------------------------------

template <class R, class T, class C>
struct Field {
  using RecordType = R;
  using Type = T;
  using Codec = C;
  std::string_view name;
  std::string_view key;
  T R::*member;
  unsigned flags = 0;
  std::optional<T> whenMissing;
  const char* textMask = nullptr;
};

template <class T, class... Opts>
struct PickCodec {
  using type = DefaultCodec<T>;
};
template <class T, class C, class... Rest>
struct PickCodec<T, CodecOpt<C>, Rest...> {
  using type = C;
};
template <class T, class First, class... Rest>
struct PickCodec<T, First, Rest...> : PickCodec<T, Rest...> {};

template <class F>
void applyOpt(F& f, FlagOpt o) {
  f.flags |= o.flag;
}
template <class F, class V>
void applyOpt(F& f, const MissingAsOpt<V>& o) {
  f.whenMissing = typename F::Type(o.value);
}
template <class F>
void applyOpt(F& f, TextMaskOpt o) {
  f.textMask = o.text;
}
template <class F, class C>
void applyOpt(F&, CodecOpt<C>) {}

template <class R, class T, class... Opts>
auto field(std::string_view name, std::string_view key, T R::*member, Opts... opts) {
  Field<R, T, typename PickCodec<T, Opts...>::type> f{name, key, member};
  (applyOpt(f, opts), ...);
  return f;
}

// ---- operations over the description --------------------------------------

template <class R, class F>
void readField(R& out, const Json& object, const F& f) {
  if (f.flags & kNoRead) return;
  const std::string key(f.key);
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    if (f.flags & (kRequired | kEssential))
      throw JsonReadError(QString::fromUtf8(f.key.data(), static_cast<qsizetype>(f.key.size())),
                          QStringLiteral("A value must be provided"));
    if (f.whenMissing) out.*(f.member) = *f.whenMissing;
    return;
  }
  auto* noted = tolerance_detail::sink();
  const qsizetype mark = tolerance_detail::markOf(noted);
  auto keyText = [&f] {
    return QString::fromUtf8(f.key.data(), static_cast<qsizetype>(f.key.size()));
  };
  std::optional<JsonReadError> failure;
  try {
    out.*(f.member) = F::Codec::read(*it);
  } catch (const JsonReadError& e) {
    failure = e;
  } catch (const Json::exception& e) {
    failure = JsonReadError({}, QString::fromUtf8(e.what()));
  }
  if (failure) {
    if (!(f.flags & kTolerant) || (f.flags & kEssential)) throw failure->within(keyText());
    // The member keeps the value it started with, as for a missing key.
    if (f.whenMissing) out.*(f.member) = *f.whenMissing;
    if (noted) {
      tolerance_detail::dropSince(noted, mark);
      noted->append(*failure);
    }
  }
  if (noted) tolerance_detail::placeWithin(noted, mark, keyText());
}

template <class T>
using Desc = typename DescOf<T>::type;

// Reads every field of description D into `out`. With `unusable`, an
// essential field that fails sets it and the others are still read; without,
// it fails the read.
template <class D, class T>
void readFields(T& out, const Json& j, bool* unusable) {
  auto one = [&](const auto& f) {
    if (!unusable || !(f.flags & kEssential)) return readField(out, j, f);
    auto* noted = tolerance_detail::sink();
    const qsizetype mark = tolerance_detail::markOf(noted);
    try {
      readField(out, j, f);
    } catch (const JsonReadError&) {
      tolerance_detail::dropSince(noted, mark);
      *unusable = true;
    }
  };
  std::apply([&](const auto&... f) { (one(f), ...); }, D::fields());
}

// The description's finishing step; false when it finds the record of no use.
template <class D, class T>
bool finishRead(T& out, const Json& j) {
  if constexpr (requires(T & r) { D::afterRead(r, j); }) {
    if constexpr (std::is_same_v<decltype(D::afterRead(out, j)), bool>)
      return D::afterRead(out, j);
    else
      D::afterRead(out, j);
  }
  return true;
}


template <class T>
T readRecord(const Json& j) {
  if (!j.is_object())
    throw JsonReadError({}, QStringLiteral("expected a map, got ") + jsonKindName(j));
  T out{};
  readFields<Desc<T>>(out, j, nullptr);
  if (!finishRead<Desc<T>>(out, j))
    throw JsonReadError({}, QStringLiteral("the record is of no use"));
  return out;
}

template <class Form>
typename Form::Self_ readRecordAs(const Json& j) {
  using T = typename Form::Self_;
  if (!j.is_object())
    throw JsonReadError({}, QStringLiteral("expected a map, got ") + jsonKindName(j));
  T out{};
  readFields<Form>(out, j, nullptr);
  if (!finishRead<Form>(out, j)) throw JsonReadError({}, QStringLiteral("the record is of no use"));
  return out;
}

template <class T>
std::optional<T> readUsableRecord(const Json& j, T start) {
  if (!j.is_object())
    throw JsonReadError({}, QStringLiteral("expected a map, got ") + jsonKindName(j));
  bool unusable = false;
  readFields<Desc<T>>(start, j, &unusable);
  if (unusable || !finishRead<Desc<T>>(start, j)) return std::nullopt;
  return start;
}

template <class T>
std::optional<T> readUsableRecord(const Json& j) {
  return readUsableRecord<T>(j, T{});
}

template <class T>
T readRecordNoting(const Json& j, QList<JsonReadError>& tolerated) {
  QList<JsonReadError> noted;
  QList<JsonReadError>* const outer = tolerance_detail::t_sink;
  tolerance_detail::t_sink = &noted;
  try {
    T out = readRecord<T>(j);
    tolerance_detail::t_sink = outer;
    // A noting read inside another one lets the outer one see its notes too.
    if (outer) outer->append(noted);
    tolerated.append(noted);
    return out;
  } catch (...) {
    tolerance_detail::t_sink = outer;
    throw;
  }
}

template <class R, class F>
void writeField(Json& out, const R& r, const F& f) {
  Json value = F::Codec::write(r.*(f.member));
  if ((f.flags & kOmitNull) && value.is_null()) return;
  out[std::string(f.key)] = std::move(value);
}

template <class D, class T>
Json writeFields(const T& r) {
  Json out = Json::object();
  std::apply(
      [&](const auto&... f) { ((f.flags & kNoWrite ? void() : writeField(out, r, f)), ...); },
      D::fields());
  return out;
}

template <class T>
Json writeRecord(const T& r) {
  return writeFields<Desc<T>>(r);
}

template <class Form>
Json writeRecordAs(const typename Form::Self_& r) {
  return writeFields<Form>(r);
}

template <class T>
bool recordEquals(const T& a, const T& b) {
  if (&a == &b) return true;
  return std::apply(
      [&](const auto&... f) { return (valueEquals(a.*(f.member), b.*(f.member)) && ...); },
      Desc<T>::fields());
}

// The identity of the record's type first, then every field in order.
template <class T>
std::size_t recordHash(const T& r) {
  std::size_t h = std::hash<std::string_view>()(Desc<T>::recordName);
  std::apply([&](const auto&... f) { ((h = hashCombine(h, valueHash(r.*(f.member)))), ...); },
             Desc<T>::fields());
  return h;
}

// The fields only, in order, for the few records whose hash leaves out the type.
template <class T>
std::size_t recordFieldHash(const T& r) {
  std::size_t h = 0x7a3u;
  std::apply([&](const auto&... f) { ((h = hashCombine(h, valueHash(r.*(f.member)))), ...); },
             Desc<T>::fields());
  return h;
}

// "Name(field: value, other: value)".
template <class T>
QString recordText(const T& r) {
  constexpr std::string_view name = Desc<T>::recordName;
  QString out = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  out += u'(';
  bool first = true;
  std::apply(
      [&](const auto&... f) {
        ((out += (first ? QString() : QStringLiteral(", ")) +
                 QString::fromUtf8(f.name.data(), static_cast<qsizetype>(f.name.size())) +
                 QStringLiteral(": ") +
                 (f.textMask ? QString::fromUtf8(f.textMask) : valueText(r.*(f.member))),
          first = false),
         ...);
      },
      Desc<T>::fields());
  out += u')';
  return out;
}

// ---- copy with changes ----------------------------------------------------

template <class R, class T, class V>
struct SetChange {
  T R::*member;
  V value;
  void apply(R& r) const {
    if constexpr (std::is_same_v<V, std::nullopt_t>) {
      // An explicit null clears a field that may be absent and keeps any other.
      if constexpr (value_detail::IsOptional<T>::value) r.*member = std::nullopt;
    } else {
      r.*member = T(value);
    }
  }
};

// copyWith(r, set(&R::field, value), ...)
template <class R, class T, class V>
SetChange<R, T, std::decay_t<V>> set(T R::*member, V&& value) {
  return {member, std::forward<V>(value)};
}

template <class R, class T, class... Inner>
struct NestedChange {
  T R::*member;
  std::tuple<Inner...> inner;
  void apply(R& r) const {
    std::apply([&](const auto&... change) { (change.apply(r.*member), ...); }, inner);
  }
};

// copyWith(cfg, nested(&ClashConfig::tun, set(&Tun::enable, true)))
template <class R, class T, class... Inner>
NestedChange<R, T, Inner...> nested(T R::*member, Inner... inner) {
  return {member, std::tuple<Inner...>(std::move(inner)...)};
}

template <class R, class... Changes>
R copyWith(const R& source, const Changes&... changes) {
  R out = source;
  (changes.apply(out), ...);
  return out;
}

}  // namespace quorvex::rec

#define QV_FIELD(name, key, ...) \
  ::quorvex::rec::field(#name, key, &Self_::name __VA_OPT__(, ) __VA_ARGS__)

#define QV_VALUE_RECORD(Self, ...)                                \
  using Self_ = Self;                                             \
  static constexpr std::string_view recordName = #Self;           \
  static const auto& fields() {                                   \
    static const auto all = std::make_tuple(__VA_ARGS__);         \
    return all;                                                   \
  }                                                               \
  std::size_t hash() const {                                      \
    return ::quorvex::rec::recordHash(*this);                     \
  }                                                               \
  QString toText() const {                                        \
    return ::quorvex::rec::recordText(*this);                     \
  }                                                               \
  template <class... Changes>                                     \
  Self copyWith(const Changes&... changes) const {                \
    return ::quorvex::rec::copyWith(*this, changes...);           \
  }                                                               \
  friend bool operator==(const Self& a, const Self& b) {          \
    return ::quorvex::rec::recordEquals(a, b);                    \
  }                                                               \
  friend std::size_t qHash(const Self& r, std::size_t seed = 0) { \
    return r.hash() ^ seed;                                       \
  }

// Describes a struct declared elsewhere (at namespace scope, in the struct's
// namespace); its own operator== stays in charge of equality.
#define QV_DESCRIBE_RECORD(Self, ...)                                               \
  struct QuorvexRecordDesc_##Self {                                                 \
    using Self_ = Self;                                                             \
    static constexpr std::string_view recordName = #Self;                           \
    static const auto& fields() {                                                   \
      static const auto all = std::make_tuple(__VA_ARGS__);                         \
      return all;                                                                   \
    }                                                                               \
  };                                                                                \
  [[maybe_unused]] inline QuorvexRecordDesc_##Self quorvexRecordDesc(const Self&) { \
    return {};                                                                      \
  }                                                                                 \
  static_assert(true)

#define QV_RECORD_FORM(Form, Self, ...)                   \
  struct Form {                                           \
    using Self_ = Self;                                   \
    static constexpr std::string_view recordName = #Self; \
    static const auto& fields() {                         \
      static const auto all = std::make_tuple(__VA_ARGS__); \
      return all;                                         \
    }                                                     \
  }

#define QV_RECORD(Self, ...)                            \
  QV_VALUE_RECORD(Self, __VA_ARGS__)                    \
  static Self fromJson(const ::quorvex::Json& object) { \
    return ::quorvex::rec::readRecord<Self>(object);    \
  }                                                     \
  ::quorvex::Json toJson() const {                      \
    return ::quorvex::rec::writeRecord(*this);          \
  }
