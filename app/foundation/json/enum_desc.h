#pragma once
// One description per enumeration, from which its text form, member names,
// positions and stored texts follow.
//
//   QV_ENUM(Mode, rule, global, direct)              // declares and describes
//   QV_ENUM_TEXTS(DnsMode, "normal", "fake-ip", ...)  // stored texts, when not the names
//   QV_MODULE_ENUM(StepOutcome, failed, ok)           // prints "_StepOutcome.ok"
//   QV_DESCRIBE_ENUM(Existing, a, b)                  // describes an enum declared elsewhere
//
// Members are numbered from 0 in declaration order; give them no values. A
// member whose name is a C++ keyword is written with a trailing underscore
// (`delete_`, `auto_`); its name is the one without it. The macros belong at
// namespace scope, in the enumeration's own namespace.
#include <QString>
#include <QStringView>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

#include "foundation/json/json.h"

namespace quorvex {
namespace enum_detail {

constexpr bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

constexpr std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

constexpr std::size_t countNames(std::string_view list) {
  if (trim(list).empty()) return 0;
  std::size_t n = 1;
  for (char c : list)
    if (c == ',') ++n;
  return n;
}

template <std::size_t N>
constexpr std::array<std::string_view, N> splitNames(std::string_view list) {
  std::array<std::string_view, N> out{};
  std::size_t index = 0;
  while (index < N) {
    const std::size_t comma = list.find(',');
    std::string_view name = trim(list.substr(0, comma));
    if (name.size() > 1 && name.back() == '_') name.remove_suffix(1);
    out[index++] = name;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

inline QString toQString(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace enum_detail

template <class E>
concept DescribedEnum = std::is_enum_v<E> && requires(E e) {
  quorvexEnumInfo(e);
};

template <class E>
concept EnumWithTexts = DescribedEnum<E> && requires(E e) {
  quorvexEnumTexts(e);
};

template <DescribedEnum E>
using EnumInfo = decltype(quorvexEnumInfo(E{}));

template <DescribedEnum E>
inline constexpr std::size_t enumCount = enum_detail::countNames(EnumInfo<E>::list);

template <DescribedEnum E>
inline constexpr std::array<std::string_view, enumCount<E>> enumMemberNames =
    enum_detail::splitNames<enumCount<E>>(EnumInfo<E>::list);

// The stored and sent texts: the member names unless the description gives others.
template <DescribedEnum E>
constexpr std::array<std::string_view, enumCount<E>> makeEnumTexts() {
  if constexpr (EnumWithTexts<E>) {
    using Texts = decltype(quorvexEnumTexts(E{}));
    static_assert(std::size(Texts::texts) == enumCount<E>, "one stored text per member");
    std::array<std::string_view, enumCount<E>> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = Texts::texts[i];
    return out;
  } else {
    return enumMemberNames<E>;
  }
}

template <DescribedEnum E>
inline constexpr std::array<std::string_view, enumCount<E>> enumStoredTexts = makeEnumTexts<E>();

// Every member in declaration order.
template <DescribedEnum E>
constexpr std::array<E, enumCount<E>> enumMembers() {
  std::array<E, enumCount<E>> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<E>(i);
  return out;
}

template <DescribedEnum E>
constexpr std::string_view enumTypeName() {
  return EnumInfo<E>::name;
}

template <DescribedEnum E>
constexpr int enumPosition(E value) {
  return static_cast<int>(value);
}

template <DescribedEnum E>
constexpr bool isEnumMember(E value) {
  const auto i = static_cast<long long>(value);
  return i >= 0 && i < static_cast<long long>(enumCount<E>);
}

// The member's name alone ("info"); empty for a value outside the enumeration.
template <DescribedEnum E>
QString memberName(E value) {
  if (!isEnumMember(value)) return {};
  return enum_detail::toQString(enumMemberNames<E>[static_cast<std::size_t>(value)]);
}

// "LogLevel.info"; a module-local enumeration gets an underscore in front
// ("_StepOutcome.ok"). Never fails: a value outside the enumeration prints
// its number after the full stop.
template <DescribedEnum E>
QString enumText(E value) {
  QString text;
  if (EnumInfo<E>::module) text += u'_';
  text += enum_detail::toQString(EnumInfo<E>::name);
  text += u'.';
  if (isEnumMember(value))
    text += enum_detail::toQString(enumMemberNames<E>[static_cast<std::size_t>(value)]);
  else
    text += QString::number(static_cast<long long>(value));
  return text;
}

template <DescribedEnum E>
QString storedText(E value) {
  if (!isEnumMember(value)) return {};
  return enum_detail::toQString(enumStoredTexts<E>[static_cast<std::size_t>(value)]);
}

// The member with this stored text, or nothing; the caller picks the fallback.
template <DescribedEnum E>
std::optional<E> enumFromStoredText(std::string_view text) {
  for (std::size_t i = 0; i < enumCount<E>; ++i)
    if (enumStoredTexts<E>[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

template <DescribedEnum E>
std::optional<E> enumFromStoredText(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return enumFromStoredText<E>(
      std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

template <DescribedEnum E>
std::optional<E> enumFromStoredText(const char* text) {
  return enumFromStoredText<E>(std::string_view(text));
}

template <DescribedEnum E>
std::optional<E> enumFromName(std::string_view name) {
  for (std::size_t i = 0; i < enumCount<E>; ++i)
    if (enumMemberNames<E>[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

template <DescribedEnum E>
std::optional<E> enumFromName(const QString& name) {
  const QByteArray utf8 = name.toUtf8();
  return enumFromName<E>(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

template <DescribedEnum E>
std::optional<E> enumFromName(const char* name) {
  return enumFromName<E>(std::string_view(name));
}

template <DescribedEnum E>
E enumFromStoredTextOr(const QString& text, E fallback) {
  return enumFromStoredText<E>(text).value_or(fallback);
}

// The stored texts joined by ", ", as error messages list them.
template <DescribedEnum E>
QString enumSupportedTexts() {
  QString out;
  for (std::size_t i = 0; i < enumCount<E>; ++i) {
    if (i) out += QStringLiteral(", ");
    out += enum_detail::toQString(enumStoredTexts<E>[i]);
  }
  return out;
}

template <DescribedEnum E>
Json enumToJson(E value) {
  return Json(storedText(value).toStdString());
}

// Strict read of a stored text. Null fails with "A value must be provided.
// Supported values: ..."; an unknown text with "`x` is not one of the
// supported values: ...".
template <DescribedEnum E>
E enumFromJson(const Json& value) {
  if (value.is_null())
    throw JsonReadError({}, QStringLiteral("A value must be provided. Supported values: ") +
                                enumSupportedTexts<E>());
  if (!value.is_string())
    throw JsonReadError({},
                        QStringLiteral("expected text for %1, got %2")
                            .arg(enum_detail::toQString(enumTypeName<E>()), jsonKindName(value)));
  const std::string& text = value.get_ref<const std::string&>();
  if (auto member = enumFromStoredText<E>(std::string_view(text))) return *member;
  throw JsonReadError({}, u'`' + QString::fromStdString(text) +
                              QStringLiteral("` is not one of the supported values: ") +
                              enumSupportedTexts<E>());
}

}  // namespace quorvex

#define QV_ENUM_INFO_(Name, IsModule, ...)                               \
  struct QuorvexEnumInfo_##Name {                                        \
    static constexpr std::string_view name = #Name;                      \
    static constexpr std::string_view list = #__VA_ARGS__;               \
    static constexpr bool module = IsModule;                             \
  };                                                                     \
  [[maybe_unused]] inline QuorvexEnumInfo_##Name quorvexEnumInfo(Name) { \
    return {};                                                           \
  }                                                                      \
  static_assert(true)

#define QV_ENUM(Name, ...)         \
  enum class Name { __VA_ARGS__ }; \
  QV_ENUM_INFO_(Name, false, __VA_ARGS__)

#define QV_MODULE_ENUM(Name, ...)  \
  enum class Name { __VA_ARGS__ }; \
  QV_ENUM_INFO_(Name, true, __VA_ARGS__)

#define QV_DESCRIBE_ENUM(Name, ...) QV_ENUM_INFO_(Name, false, __VA_ARGS__)

#define QV_ENUM_TEXTS(Name, ...)                                           \
  struct QuorvexEnumTexts_##Name {                                         \
    static constexpr std::string_view texts[] = {__VA_ARGS__};             \
  };                                                                       \
  [[maybe_unused]] inline QuorvexEnumTexts_##Name quorvexEnumTexts(Name) { \
    return {};                                                             \
  }                                                                        \
  static_assert(true)
