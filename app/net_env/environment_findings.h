#pragma once
// What the environment scans do with the guards' answers beyond their
// order (models/diagnostic_report.h): the signature that tells the log a
// scan's result changed, and the list without the missing-core case.
//
//   if (gate.verdict(findingsSignature(findings)).action == LogGateAction::logChange) ...
#include <QList>
#include <QString>

#include "models/diagnostic_report.h"

namespace quorvex {

// Each answer as "id:severity:status:detail", sorted and joined by "§":
// the same answers in another order give the same signature.
QString findingsSignature(const QList<EnvBlockerResult>& findings);
// The list without the missing-core answers, for owners that show that
// case elsewhere.
QList<EnvBlockerResult> withoutMissingCore(const QList<EnvBlockerResult>& findings);

// The signature of an environment record of `kindName`: the kind and an
// always empty entry list ("clean|-|").
QString environmentRecordSignature(const QString& kindName);

}  // namespace quorvex
