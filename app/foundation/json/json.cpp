/*
 * Converts JSON text to Json values and back, and date-times to and from ISO text. Parsing takes
 * two routes: one throws and bounds nesting, the other turns malformed text into an empty
 * optional, on which the object-only variant builds. The header's serializers use the kind names
 * and date functions here, and their read failures gain path segments as they are rethrown
 * outward.
 */
#include "foundation/json/json.h"

#include <QRegularExpression>

namespace quorvex {

JsonReadError::JsonReadError(const QString& path, const QString& message)
    : std::runtime_error((path.isEmpty() ? message : path + ": " + message).toStdString()),
      path_(path),
      message_(message) {}

// Called from the innermost value outward: "type" within "[2]" gives "[2].type", and that within
// "proxy-groups" gives "proxy-groups[2].type", since an index takes no dot. Building from message_
// rather than what() keeps the old path out of the new text.
JsonReadError JsonReadError::within(const QString& outer) const {
  QString joined;
  if (path_.isEmpty())
    joined = outer;
  else if (path_.startsWith(u'['))
    joined = outer + path_;
  else if (outer.isEmpty())
    joined = path_;
  else
    joined = outer + u'.' + path_;
  return JsonReadError(joined, message_);
}

QString jsonKindName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return QStringLiteral("null");
    case Json::value_t::boolean:
      return QStringLiteral("boolean");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return QStringLiteral("number");
    case Json::value_t::string:
      return QStringLiteral("text");
    case Json::value_t::array:
      return QStringLiteral("list");
    case Json::value_t::object:
      return QStringLiteral("map");
    default:
      return QStringLiteral("other");
  }
}

Json parseUntrustedJson(const char* begin, const char* end, int maxDepth) {
  // The parser reports each opening bracket with the number of containers
  // already open around it.
  const Json::parser_callback_t limit = [maxDepth](int depth, Json::parse_event_t event, Json&) {
    // The outermost container arrives with depth 0, so a maxDepth of 2 accepts [[1]] and throws at
    // the third bracket.
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= maxDepth)
      throw JsonTooDeepError("JSON nested deeper than " + std::to_string(maxDepth) + " levels");
    return true;
  };
  return Json::parse(begin, end, limit);
}

std::optional<Json> parseJson(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  Json value = Json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, /*allow_exceptions=*/false);
  // Malformed text yields a discarded value, which differs from JSON null: the text "null" parses
  // and is returned.
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<Json> parseJsonObject(const QString& text) {
  auto value = parseJson(text);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

QString jsonToText(const Json& value) {
  // With the replace handler, invalid UTF-8 in a string becomes U+FFFD instead of making dump
  // throw.
  return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString isoDateTimeText(const QDateTime& value) {
  if (!value.isValid()) return {};
  const bool utc = value.timeSpec() == Qt::UTC;
  // Only local times keep their clock reading; 20:00 at +08:00 is written as 12:00:00Z.
  const QDateTime shown = value.timeSpec() == Qt::OffsetFromUTC || value.timeSpec() == Qt::TimeZone
                              ? value.toUTC()
                              : value;
  QString text = shown.toString(shown.time().msec() != 0 ? QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")
                                                         : QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
  if (utc || shown.timeSpec() == Qt::UTC) text += u'Z';
  return text;
}

std::optional<QDateTime> parseIsoDateTime(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral(
      R"(^\s*([+-]?\d{4,6})-(\d{2})-(\d{2})(?:[Tt ](\d{2})(?::?(\d{2})(?::?(\d{2})(?:[.,](\d+))?)?)?)?\s*(?:([Zz])|([+-])(\d{2})(?::?(\d{2}))?)?\s*$)"));
  const auto m = pattern.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  if (!date.isValid()) return std::nullopt;
  const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
  const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
  const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
  int msec = 0;
  // Padding before the cut makes "5" 500 ms rather than 5, while "1234567" gives 123.
  if (!m.captured(7).isEmpty()) msec = (m.captured(7) + QStringLiteral("00")).left(3).toInt();
  // 24:00:00 is the end of the day.
  bool nextDay = false;
  // 2024-05-01T24:00:00 becomes midnight on 2 May; 24:00:01 keeps hour 24 and fails the QTime
  // check.
  if (hour == 24 && minute == 0 && second == 0 && msec == 0) nextDay = true;
  const QTime time(nextDay ? 0 : hour, minute, second, msec);
  if (!time.isValid()) return std::nullopt;
  const QDate day = nextDay ? date.addDays(1) : date;
  if (!m.captured(8).isEmpty()) return QDateTime(day, time, Qt::UTC);
  if (!m.captured(9).isEmpty()) {
    const int sign = m.captured(9) == u"-" ? -1 : 1;
    const int offHours = m.captured(10).toInt();
    const int offMinutes = m.captured(11).isEmpty() ? 0 : m.captured(11).toInt();
    if (offHours > 23 || offMinutes > 59) return std::nullopt;
    // The sign covers hours and minutes together, so -03:30 is -12600 seconds. Subtracting the
    // offset gives UTC: 12:34:56+08:00 becomes 04:34:56Z.
    const qint64 offset = sign * (offHours * 3600 + offMinutes * 60);
    QDateTime utc(day, time, Qt::UTC);
    return utc.addSecs(-offset);
  }
  return QDateTime(day, time);
}

}  // namespace quorvex
