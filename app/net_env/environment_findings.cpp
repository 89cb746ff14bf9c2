/*
 * Turns the guards' answers into one text that the log gate can compare, and drops the
 * missing-core answers by their code while the rest keep their order.
 */
#include "net_env/environment_findings.h"

#include <QStringList>

#include "state/log_gate.h"

namespace quorvex {

QString findingsSignature(const QList<EnvBlockerResult>& findings) {
  QStringList entries;
  entries.reserve(findings.size());
  // The detail is part of the entry, so a finding whose wording alone changed counts as a new
  // result.
  for (const EnvBlockerResult& f : findings)
    entries << QStringList{f.finding.id, memberName(f.severity), memberName(f.finding.status),
                           f.finding.detail}
                   .join(u':');
  return findingsSignature(std::move(entries));
}

QList<EnvBlockerResult> withoutMissingCore(const QList<EnvBlockerResult>& findings) {
  QList<EnvBlockerResult> kept;
  for (const EnvBlockerResult& f : findings)
    if (f.finding.code != QLatin1String("windows_core_missing")) kept << f;
  return kept;
}

QString environmentRecordSignature(const QString& kindName) {
  return kindName + QStringLiteral("|-|");
}

}  // namespace quorvex
