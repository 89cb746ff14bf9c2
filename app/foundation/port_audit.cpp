/*
 * Records each unset port once, logging an error the first time its name is noted.
 */
#include "foundation/port_audit.h"

#include "foundation/logging/app_log.h"

namespace quorvex {

void PortAudit::note(const QString& member) {
  if (unset_.contains(member)) return;
  unset_ << member;
  appLog(QStringLiteral("[compose] port left unset: ") + member, LogLevel::error);
}

QStringList PortAudit::unset() const {
  // Sorting a copy leaves unset_ in noting order.
  QStringList out = unset_;
  out.sort();
  return out;
}

}  // namespace quorvex
