#pragma once
// JSON as the client stores and sends it: nlohmann's ordered_json (keys stay
// in the order they were written), with serializers for the Qt types that
// records hold. Texts are UTF-8 in JSON and QString in memory.
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace quorvex {

using Json = nlohmann::ordered_json;

// A stored or received JSON value that does not fit the record it should
// become. `path` names the member that failed, dotted from the record read
// ("tun.stack", "proxy-groups[2].type"); it is empty for the value itself.
class JsonReadError : public std::runtime_error {
 public:
  JsonReadError(const QString& path, const QString& message);
  const QString& path() const { return path_; }
  const QString& message() const { return message_; }
  // The same failure seen one level further out: `outer` is put in front of
  // the path ("dns" + "enhanced-mode" -> "dns.enhanced-mode").
  JsonReadError within(const QString& outer) const;

 private:
  QString path_;
  QString message_;
};

// "null", "boolean", "number", "text", "list" or "map".
QString jsonKindName(const Json& value);

// The deepest nesting accepted in JSON from outside. Deeper text is refused
// while it is parsed, before a recursive copy or walk of it can run out of
// stack.
inline constexpr int kMaxJsonDepth = 256;

class JsonTooDeepError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses UTF-8 JSON from outside (a service answer, a stored copy of one).
// Throws JsonTooDeepError for nesting deeper than `maxDepth`, Json's
// parse_error for malformed text.
Json parseUntrustedJson(const char* begin, const char* end, int maxDepth = kMaxJsonDepth);

// Decodes text; nothing when it is not JSON.
std::optional<Json> parseJson(const QString& text);
// Decodes text that must hold an object; nothing otherwise.
std::optional<Json> parseJsonObject(const QString& text);
// Compact JSON text (no blanks), UTF-8 kept as is.
QString jsonToText(const Json& value);

// ISO-8601 date-times as records store them: local times without an offset,
// UTC times with "Z", milliseconds when they are not zero.
QString isoDateTimeText(const QDateTime& value);
// Reads "2024-05-01T12:34:56", with optional fraction (any length; cut to
// milliseconds), "Z" or an offset ("+08:00", "+0800", "+08"). A time with an
// offset becomes UTC; one without stays local. A date alone is midnight.
// Nothing when the text is not such a date-time.
std::optional<QDateTime> parseIsoDateTime(const QString& text);

}  // namespace quorvex

namespace nlohmann {

template <>
struct adl_serializer<QString> {
  template <class BasicJson>
  static void to_json(BasicJson& j, const QString& s) {
    j = s.toStdString();
  }
  template <class BasicJson>
  static void from_json(const BasicJson& j, QString& s) {
    if (!j.is_string())
      throw ::quorvex::JsonReadError({}, "expected text, got " + ::quorvex::jsonKindName(j));
    s = QString::fromStdString(j.template get_ref<const std::string&>());
  }
};

template <>
struct adl_serializer<QDateTime> {
  template <class BasicJson>
  static void to_json(BasicJson& j, const QDateTime& d) {
    if (!d.isValid()) {
      j = nullptr;
      return;
    }
    j = ::quorvex::isoDateTimeText(d).toStdString();
  }
  template <class BasicJson>
  static void from_json(const BasicJson& j, QDateTime& d) {
    if (!j.is_string())
      throw ::quorvex::JsonReadError(
          {}, "expected a date-time text, got " + ::quorvex::jsonKindName(j));
    const QString text = QString::fromStdString(j.template get_ref<const std::string&>());
    auto parsed = ::quorvex::parseIsoDateTime(text);
    if (!parsed) throw ::quorvex::JsonReadError({}, "not an ISO-8601 date-time: " + text);
    d = *parsed;
  }
};

template <class T>
struct adl_serializer<QList<T>> {
  template <class BasicJson>
  static void to_json(BasicJson& j, const QList<T>& list) {
    j = BasicJson::array();
    for (const T& item : list) j.push_back(BasicJson(item));
  }
  template <class BasicJson>
  static void from_json(const BasicJson& j, QList<T>& list) {
    if (!j.is_array())
      throw ::quorvex::JsonReadError({}, "expected a list, got " + ::quorvex::jsonKindName(j));
    QList<T> out;
    out.reserve(static_cast<qsizetype>(j.size()));
    for (std::size_t i = 0; i < j.size(); ++i) {
      try {
        out.push_back(j[i].template get<T>());
      } catch (const ::quorvex::JsonReadError& e) {
        throw e.within(QStringLiteral("[%1]").arg(i));
      }
    }
    list = std::move(out);
  }
};

template <class V>
struct adl_serializer<QMap<QString, V>> {
  template <class BasicJson>
  static void to_json(BasicJson& j, const QMap<QString, V>& map) {
    j = BasicJson::object();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
      j[it.key().toStdString()] = BasicJson(it.value());
  }
  template <class BasicJson>
  static void from_json(const BasicJson& j, QMap<QString, V>& map) {
    if (!j.is_object())
      throw ::quorvex::JsonReadError({}, "expected a map, got " + ::quorvex::jsonKindName(j));
    QMap<QString, V> out;
    for (auto it = j.begin(); it != j.end(); ++it) {
      const QString key = QString::fromStdString(it.key());
      try {
        out.insert(key, it.value().template get<V>());
      } catch (const ::quorvex::JsonReadError& e) {
        throw e.within(key);
      }
    }
    map = std::move(out);
  }
};

template <class T>
struct adl_serializer<std::optional<T>> {
  template <class BasicJson>
  static void to_json(BasicJson& j, const std::optional<T>& value) {
    if (value)
      j = BasicJson(*value);
    else
      j = nullptr;
  }
  template <class BasicJson>
  static void from_json(const BasicJson& j, std::optional<T>& value) {
    if (j.is_null())
      value.reset();
    else
      value = j.template get<T>();
  }
};

}  // namespace nlohmann
