/*
 * Compares, hashes and prints JSON trees, and formats reals, durations and date-times as text.
 * Comparing, hashing and printing each recurse through arrays and objects and share no state.
 * Equality and hashing must change together: a number's stored kind, or the order of an object's
 * keys, must not separate values that compare equal. The header's templates call in here for JSON
 * values, and number handling here calls back into them for reals.
 */
#include "foundation/json/value_semantics.h"

#include <limits>

#include "foundation/async/duration_text.h"

namespace quorvex {
namespace {

bool isIntegerKind(const Json& v) {
  return v.is_number_integer() || v.is_number_unsigned();
}

// Two integers compare exactly, without passing through double. Signs are checked first because -1
// read as unsigned would match 18446744073709551615. An unsigned value is never tested through
// int64, where a large one would look negative.
bool numbersEqual(const Json& a, const Json& b) {
  if (isIntegerKind(a) && isIntegerKind(b)) {
    const bool aNeg = !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
    const bool bNeg = !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
    if (aNeg != bNeg) return false;
    if (aNeg) return a.get<std::int64_t>() == b.get<std::int64_t>();
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  return valueEquals(a.get<double>(), b.get<double>());
}

// Integers that fit int64 share one hash path whatever their stored kind, so 7 stored signed, 7
// stored unsigned and 7.0 all hash alike.
std::size_t numberHash(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::hash<std::int64_t>()(static_cast<std::int64_t>(u));
    return std::hash<std::uint64_t>()(u);
  }
  if (v.is_number_integer()) return std::hash<std::int64_t>()(v.get<std::int64_t>());
  // Infinity equals its own truncation, so it needs the finite test. The 9.2e18 bound keeps the
  // cast inside int64, which ends near 9.223e18. A value such as 2.5 falls through to the real
  // hash.
  const double d = v.get<double>();
  // Integral reals hash like the integer they equal.
  if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18)
    return std::hash<std::int64_t>()(static_cast<std::int64_t>(d));
  return valueHash(d);
}

}  // namespace

bool jsonDeepEquals(const Json& a, const Json& b) {
  if (&a == &b) return true;
  // Must precede the type test, since 1 and 1.0 have different types yet count as equal.
  if (a.is_number() && b.is_number()) return numbersEqual(a, b);
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    // Keys are unique, so with equal sizes it is enough to find each key of a in b. Equal sizes
    // also keep the parallel iterator off the end inside the loop.
    if (a.size() != b.size()) return false;
    // Keys in the same order are matched side by side; a lookup in ordered
    // JSON walks the keys, so it is kept for the ones out of place.
    auto same = b.begin();
    for (auto it = a.begin(); it != a.end(); ++it, ++same) {
      auto other = same.key() == it.key() ? same : b.find(it.key());
      if (other == b.end() || !jsonDeepEquals(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!jsonDeepEquals(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

std::size_t jsonDeepHash(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return 0x6e75u;
    case Json::value_t::boolean:
      return valueHash(value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return numberHash(value);
    case Json::value_t::string:
      return std::hash<std::string>()(value.get_ref<const std::string&>());
    case Json::value_t::array: {
      std::size_t h = 0x1157u;
      // Each step feeds the previous hash in, so [1, 2] and [2, 1] are combined differently.
      for (const auto& item : value) h = hashCombine(h, jsonDeepHash(item));
      return h;
    }
    case Json::value_t::object: {
      std::size_t h = 0x3a9u;
      // Addition ignores order, which matches equality. Key and value are combined before adding,
      // so swapping values between two keys changes the terms.
      for (auto it = value.begin(); it != value.end(); ++it)
        h += static_cast<std::size_t>(value_detail::mix(
            hashCombine(std::hash<std::string>()(it.key()), jsonDeepHash(it.value()))));
      return h;
    }
    default:
      return 0;
  }
}

// Strings go in without quotes or escapes, so the result is for display, not for parsing: the
// string "null" and a JSON null print the same. Objects print in iteration order, so equal objects
// can give different texts.
QString jsonValueText(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return QStringLiteral("null");
    case Json::value_t::boolean:
      return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Json::value_t::number_integer:
      return QString::number(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return QString::number(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return realText(value.get<double>());
    case Json::value_t::string:
      return QString::fromStdString(value.get_ref<const std::string&>());
    case Json::value_t::array: {
      QString out = QStringLiteral("[");
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i) out += QStringLiteral(", ");
        out += jsonValueText(value[i]);
      }
      return out + u']';
    }
    case Json::value_t::object: {
      QString out = QStringLiteral("{");
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += QStringLiteral(", ");
        first = false;
        out += QString::fromStdString(it.key()) + QStringLiteral(": ") + jsonValueText(it.value());
      }
      return out + u'}';
    }
    default:
      return {};
  }
}

QString realText(double value) {
  if (std::isnan(value)) return QStringLiteral("NaN");
  if (std::isinf(value))
    return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
  // Whole numbers keep one decimal, so 800 gives "800.0". Below 1e21 that is at most 21 digits
  // plus sign and ".0", well within the buffer.
  if (std::trunc(value) == value && std::fabs(value) < 1e21) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
    return QString::fromLatin1(buf, res.ptr - buf);
  }
  char buf[64];
  // Without a format or precision, to_chars writes the shortest text that reads back as the same
  // double, such as "0.1".
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return QString::fromLatin1(buf, res.ptr - buf);
}

QString durationText(std::chrono::microseconds value) {
  return formatDuration(value);
}

QString dateTimeText(const QDateTime& value) {
  // An invalid date-time prints like an absent value.
  if (!value.isValid()) return QStringLiteral("null");
  QString text = value.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
  // Only UTC gets a marker; other time specs print their own clock time with no suffix.
  if (value.timeSpec() == Qt::UTC) text += u'Z';
  return text;
}

}  // namespace quorvex
