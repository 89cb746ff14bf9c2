/*
 * Turns a loosely typed diagnostic event into a log line and a level. The argument's whole text
 * form is taken first as raw, so that even a failed attempt can quote it; then the entries are
 * read as a list, the name is checked, fields from the table are written, and leftover keys
 * follow. Type mismatches don't stop the line: they collect as reasons, which append the raw form
 * and raise the level to warning. An exception on the way ends in a shorter fallback line. The
 * name lists and the field table are constant, so calls share no changing state.
 */
#include "shell/tray/tray_event_format.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <exception>
#include <stdexcept>
#include <typeinfo>

#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"

namespace quorvex {
namespace {

// The kinds of value a known field may hold. A mismatch is reported in the line but the value is
// still printed.
enum class Expected { text, integer, truth };

// The name serves both as the lookup key and as the word written to the line and to the malformed
// list.
struct Field {
  const char* name;
  Expected type;
};

// The known fields, in the order of the line.
constexpr Field kFields[] = {
    {"backend", Expected::text},        {"trigger", Expected::text},
    {"state", Expected::text},          {"atMs", Expected::integer},
    {"order", Expected::text},          {"alternated", Expected::truth},
    {"firstTried", Expected::truth},    {"firstOk", Expected::truth},
    {"firstErr", Expected::integer},    {"firstMs", Expected::integer},
    {"slowStop", Expected::truth},      {"secondTried", Expected::truth},
    {"secondOk", Expected::truth},      {"secondErr", Expected::integer},
    {"secondMs", Expected::integer},    {"taskbarPresent", Expected::truth},
    {"retry", Expected::integer},       {"maxRetries", Expected::integer},
    {"nextDelayMs", Expected::integer}, {"episodeMs", Expected::integer},
    {"suppressed", Expected::integer},  {"signalsCoalesced", Expected::integer},
    {"hwnd", Expected::integer},        {"generation", Expected::integer},
    {"timerErr", Expected::integer},    {"interrupted", Expected::truth},
    {"requestId", Expected::integer},   {"elapsedMs", Expected::integer},
    {"workerAvailable", Expected::truth}, {"deleteTried", Expected::truth},
    {"deleteOk", Expected::truth},      {"deleteErr", Expected::integer},
    {"retiredGeneration", Expected::integer}, {"completionIsWatermark", Expected::truth},
};

// Names that make the line a warning by themselves. A name in neither this list nor the next is
// logged too, but with the reason unknown_event, which also makes it a warning.
const QStringList kFailureEvents{QStringLiteral("failed"),        QStringLiteral("retry_failed"),
                                 QStringLiteral("gave_up"),       QStringLiteral("still_failing"),
                                 QStringLiteral("timer_failed"),  QStringLiteral("icon_load_failed"),
                                 QStringLiteral("worker_error")};
// Names that stay at info level as long as the event has no malformed reasons and reports no
// failed delete.
const QStringList kOtherEvents{QStringLiteral("backend_selected"), QStringLiteral("restored"),
                               QStringLiteral("re_added"),         QStringLiteral("signal"),
                               QStringLiteral("cancelled"),        QStringLiteral("interrupted"),
                               QStringLiteral("cancel_submitted"), QStringLiteral("destroy_completed")};

// A value the text form has no words for.
class UnprintableValue : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool isText(const QVariant& v) { return v.typeId() == QMetaType::QString; }

// Goes by the stored type, not by whether the value could be converted: the text "3" and the
// double 3.0 are both refused.
bool isInteger(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort: return true;
    default: return false;
  }
}

bool hasType(const QVariant& v, Expected type) {
  switch (type) {
    case Expected::text: return isText(v);
    case Expected::integer: return isInteger(v);
    case Expected::truth: return v.typeId() == QMetaType::Bool;
  }
  // Reached only by a value outside the enum; the switch has no default.
  return false;
}

// Expects a value that passed isMap. A TrayEventMap keeps its own order and may repeat keys; a
// QVariantMap comes out sorted by key, and a QVariantHash in no dependable order.
TrayEventMap entriesOf(const QVariant& v) {
  if (v.metaType() == QMetaType::fromType<TrayEventMap>()) return v.value<TrayEventMap>();
  TrayEventMap out;
  if (v.typeId() == QMetaType::QVariantMap) {
    const QVariantMap map = v.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) out.append({it.key(), it.value()});
  } else {
    const QVariantHash hash = v.toHash();
    for (auto it = hash.cbegin(); it != hash.cend(); ++it) out.append({it.key(), it.value()});
  }
  return out;
}

bool isMap(const QVariant& v) {
  return v.metaType() == QMetaType::fromType<TrayEventMap>() || v.typeId() == QMetaType::QVariantMap ||
         v.typeId() == QMetaType::QVariantHash;
}

// Declared ahead because entriesText and textForm call each other for nested maps.
QString textForm(const QVariant& v);

// Writes entries as {key: value, key: value}. One entry without a text form throws out of the
// whole map.
QString entriesText(const TrayEventMap& entries) {
  QStringList parts;
  for (const TrayEventEntry& e : entries) parts << textForm(e.key) + QStringLiteral(": ") + textForm(e.value);
  return u'{' + parts.join(QStringLiteral(", ")) + u'}';
}

// The plain text form of any value the tray may send.
QString textForm(const QVariant& v) {
  if (!v.isValid() || v.isNull()) {
    // A null QString is let through here and prints as empty text, so "null" stands for a missing
    // value and not for an empty string.
    if (!v.isValid() || v.typeId() != QMetaType::QString) return QStringLiteral("null");
  }
  // Maps are taken before the switch because TrayEventMap is a registered type with no built-in
  // type id to use as a case.
  if (isMap(v)) return entriesText(entriesOf(v));
  switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::QString: return v.toString();
    case QMetaType::Double:
    case QMetaType::Float: return QString::number(v.toDouble());
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      QStringList parts;
      // Items recurse, so lists may hold maps and other lists: 1, true and "a" give [1, true, a].
      for (const QVariant& item : v.toList()) parts << textForm(item);
      return u'[' + parts.join(QStringLiteral(", ")) + u']';
    }
    default: break;
  }
  if (isInteger(v)) return v.toString();
  if (v.canConvert<QString>()) return v.toString();
  // safeText turns this into a placeholder; from lineForm it travels up to formatTrayIconEvent,
  // which gives up the normal line.
  throw UnprintableValue("no text form");
}

// Rethrows the stored exception only to learn its type, since an exception_ptr can't be inspected
// directly.
QString typeNameOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const UnprintableValue&) {
    // Caught ahead of its base class to give a plain name; typeid would give an
    // implementation-defined one.
    return QStringLiteral("UnprintableValue");
  } catch (const std::exception& e) {
    return QString::fromLatin1(typeid(e).name());
  } catch (...) {
    // Not a std::exception: there is no type name to tell.
    return QStringLiteral("unknown");
  }
}

// The text form, or a placeholder naming what could not be printed.
QString safeText(const QVariant& v) {
  try {
    return textForm(v);
  } catch (...) {
    // The placeholder names the outermost value's type, even when the unprintable part lies deep
    // inside it. The type name may be null, hence the check below.
    const char* type = v.metaType().name();
    return QStringLiteral("<unprintable ") + (type ? QString::fromLatin1(type) : QStringLiteral("unknown")) +
           QStringLiteral("; ") + typeNameOf(std::current_exception()) + u'>';
  }
}

// Whitespace includes line breaks, so a text holding one is quoted and escaped. Empty text needs
// no quotes and leaves the line as key= with nothing after it.
bool needsQuoting(const QString& text) {
  for (const QChar c : text)
    if (c.isSpace() || c == u'=' || c == u'"' || c == u'\\') return true;
  return false;
}

// Borrows Qt's JSON escaping. The text is wrapped in an array because a document holds an array or
// object at its root; the brackets are then cut off: a b becomes ["a b"] and then "a b" with its
// quotes.
QString jsonString(const QString& text) {
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  const QString inner = QString::fromUtf8(array);
  return inner.mid(1, inner.size() - 2);
}

// Keys and values on the line: texts that would break the key=value form
// are quoted.
QString lineForm(const QVariant& v) {
  if (isText(v)) {
    const QString text = v.toString();
    return needsQuoting(text) ? jsonString(text) : text;
  }
  return textForm(v);
}

// Builds the normal line. May throw when a value has no text form; the caller handles that.
TrayEventLine format(const QVariant& argument, const QString& raw) {
  const QString tag = QStringLiteral("[tray-icon] ");
  if (!isMap(argument))
    return {LogLevel::warning, tag + QStringLiteral("malformed reason=expected_map raw=") + raw};
  const TrayEventMap entries = entriesOf(argument);
  // Looks only at text keys and returns the first match, so for a repeated known key the first
  // entry is the one checked and printed. The pointer refers into entries, which must stay
  // unchanged while it is used.
  const auto find = [&](const QString& name) -> const TrayEventEntry* {
    for (const TrayEventEntry& e : entries)
      if (isText(e.key) && e.key.toString() == name) return &e;
    return nullptr;
  };
  const TrayEventEntry* event = find(QStringLiteral("event"));
  if (!event || !isText(event->value) || event->value.toString().isEmpty())
    return {LogLevel::warning, tag + QStringLiteral("malformed reason=missing_or_invalid_event raw=") + raw};
  const QString name = event->value.toString();

  QString line = tag + name;
  QStringList reasons;
  const TrayEventEntry* deleteTried = find(QStringLiteral("deleteTried"));
  // Needs a real false: a missing or wrongly typed deleteTried excuses nothing.
  const bool triedFalse = deleteTried && deleteTried->value.typeId() == QMetaType::Bool && !deleteTried->value.toBool();
  for (const Field& field : kFields) {
    const QString fieldName = QString::fromLatin1(field.name);
    const TrayEventEntry* entry = find(fieldName);
    if (!entry) continue;
    const bool noValue = !entry->value.isValid() || entry->value.isNull();
    // A delete that was not tried has no result, so deleteTried=false with a null deleteOk is well
    // formed and prints deleteOk=null.
    const bool excused = fieldName == QStringLiteral("deleteOk") && noValue && triedFalse;
    // The field's name becomes the reason, yet the value is still written: retry sent as the text
    // two gives retry=two here and malformed=retry at the end.
    if (!hasType(entry->value, field.type) && !excused) reasons << fieldName;
    line += u' ' + fieldName + u'=' + lineForm(entry->value);
  }
  // Second pass, for what the table doesn't cover, in the order of the entries. Known keys are
  // skipped because the first pass has written them.
  for (const TrayEventEntry& e : entries) {
    if (isText(e.key)) {
      const QString key = e.key.toString();
      if (key == QStringLiteral("event")) continue;
      bool known = false;
      for (const Field& field : kFields) known = known || key == QLatin1String(field.name);
      if (known) continue;
    } else {
      // Added once per such entry, so the reason can repeat. The entry itself is still printed.
      reasons << QStringLiteral("non_string_key");
    }
    line += u' ' + lineForm(e.key) + u'=' + lineForm(e.value);
  }
  // Depends on the keys being there, whatever their values.
  if (find(QStringLiteral("firstErr")) || find(QStringLiteral("secondErr")))
    line += QStringLiteral(" shellErrorSemantics=undocumented");
  const bool failure = kFailureEvents.contains(name);
  if (!failure && !kOtherEvents.contains(name)) reasons << QStringLiteral("unknown_event");
  // Must come after both passes and the name check, which fill the reasons.
  if (!reasons.isEmpty()) line += QStringLiteral(" malformed=") + reasons.join(u',') + QStringLiteral(" raw=") + raw;

  const TrayEventEntry* deleteOk = find(QStringLiteral("deleteOk"));
  // destroy_completed is not a failure name, so a delete that was tried and answered false has to
  // raise the level here. Both values must be real booleans.
  const bool failedDelete = name == QStringLiteral("destroy_completed") && deleteTried &&
                            deleteTried->value.typeId() == QMetaType::Bool && deleteTried->value.toBool() &&
                            deleteOk && deleteOk->value.typeId() == QMetaType::Bool && !deleteOk->value.toBool();
  const bool warn = failure || !reasons.isEmpty() || failedDelete;
  return {warn ? LogLevel::warning : LogLevel::info, line};
}

}  // namespace

// Since it is noexcept, an exception leaving it would end the process. Hence the second try:
// composing the error line allocates and may throw as well.
TrayEventLine formatTrayIconEvent(const QVariant& argument) noexcept {
  QString raw;
  try {
    // Kept outside the try block's scope and filled first, so the handler can still quote it when
    // format throws.
    raw = safeText(argument);
    return format(argument, raw);
  } catch (...) {
    try {
      // No stack traces in this build; the error says what failed.
      return {LogLevel::warning, QStringLiteral("[tray-icon] format_failed error=") +
                                     describeException(std::current_exception()) + QStringLiteral(" raw=") + raw +
                                     QStringLiteral(" stack=unavailable")};
    } catch (...) {
      // Describing the failure failed too; the bare line is what is left.
      return {LogLevel::warning, QStringLiteral("[tray-icon] format_failed")};
    }
  }
}

bool isTrayEventMap(const QVariant& argument) { return isMap(argument); }

// Filters non-maps before formatting, so the expected_map line is not produced through this path.
// The catch also covers appLog, whose exception would otherwise end the process.
void logTrayDiagnosticEvent(const QVariant& argument) noexcept {
  if (!isTrayEventMap(argument)) return;
  try {
    const TrayEventLine out = formatTrayIconEvent(argument);
    appLog(out.line, out.level);
  } catch (...) {
    // Logging a diagnostic never breaks the tray.
  }
}

}  // namespace quorvex
