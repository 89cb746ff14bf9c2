#include "models/connection_records.h"

namespace quorvex {

Log logFromJson(const Json& object) {
  // Stamped like every entry the client makes, whatever thread reads it.
  const Log read = rec::readRecord<Log>(object);
  return Log::now(read.logLevel, read.payload);
}

Json logToJson(const Log& entry) {
  return rec::writeRecord(entry);
}

QString logText(const Log& entry) {
  return rec::recordText(entry);
}

}  // namespace quorvex
