#pragma once
// One log line for each diagnostic event of the native tray: the event's
// name, its known fields in a fixed order, then any other keys, and the
// reasons an event looks malformed (with its raw form). Never throws.
//
//   const TrayEventLine out = formatTrayIconEvent(QVariant::fromValue(TrayEventMap{
//       {QStringLiteral("event"), QStringLiteral("restored")}, {QStringLiteral("retry"), 2}}));
//   appLog(out.line, out.level);
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include "foundation/logging/log_level.h"

namespace quorvex {

// An event as the tray hands it over: keys of any type, in their order.
struct TrayEventEntry {
  QVariant key;
  QVariant value;
};
using TrayEventMap = QList<TrayEventEntry>;

struct TrayEventLine {
  LogLevel level = LogLevel::info;
  QString line;
};

// `argument` holds a TrayEventMap, a QVariantMap or a QVariantHash; anything
// else is reported as malformed.
TrayEventLine formatTrayIconEvent(const QVariant& argument) noexcept;

// One "event" call of the tray's diagnostics channel into the app log: a
// map is formatted and logged at the level the formatter gives; any other
// argument is not an event and is dropped.
void logTrayDiagnosticEvent(const QVariant& argument) noexcept;
// True for the argument forms the formatter reads as a map.
bool isTrayEventMap(const QVariant& argument);

}  // namespace quorvex

Q_DECLARE_METATYPE(quorvex::TrayEventEntry)
