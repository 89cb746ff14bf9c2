/*
 * Compares LAN client records by value and works out the client count for the heartbeat.
 */
#include "state/service_singletons.h"

namespace quorvex {

namespace {

bool sameTime(const QDateTime& a, const QDateTime& b) {
  // Two invalid times are equal; a valid and an invalid one are not.
  if (a.isValid() != b.isValid()) return false;
  if (!a.isValid()) return true;
  return a.toMSecsSinceEpoch() == b.toMSecsSinceEpoch() && a.timeSpec() == b.timeSpec();
}

}  // namespace

bool LanClientRecord::operator==(const LanClientRecord& other) const {
  return address == other.address && sameTime(firstSeen, other.firstSeen) &&
         sameTime(lastSeen, other.lastSeen) && uploadBytes == other.uploadBytes &&
         downloadBytes == other.downloadBytes;
}

std::optional<int> LanClientTracker::lanCountForReport() const {
  const qsizetype clients = snapshot.value().size();
  if (clients > 0) return int(clients);
  // Repeated calls keep giving 0 until setLastReportedCount stores it, since this method changes
  // nothing.
  if (lastReportedCount_ >= 1) return 0;
  return std::nullopt;
}

}  // namespace quorvex
