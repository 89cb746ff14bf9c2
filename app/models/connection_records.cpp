#include "models/connection_records.h"

#include <QDateTime>

#include "foundation/app_context.h"
#include "foundation/async/clock.h"

namespace quorvex {

Log logFromJson(const Json& object) {
  Log entry = rec::readRecord<Log>(object);
  const qint64 nowMs =
      AppContext::hasCurrent() ? appClock().nowMs() : QDateTime::currentMSecsSinceEpoch();
  entry.dateTime = logEntryTime(nowMs);
  return entry;
}

Json logToJson(const Log& entry) {
  return rec::writeRecord(entry);
}

QString logText(const Log& entry) {
  return rec::recordText(entry);
}

}  // namespace quorvex
