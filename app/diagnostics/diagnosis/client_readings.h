#pragma once
// What the diagnosis run and the recovery read of the running client, and
// what they change in it: the connection kinds of the interfaces that are
// up, the service's addresses to probe, the line the node check measures,
// the measurement as the line list shows it, the core's fingerprint after a
// start, and the recovery's one-click fix of another program's proxy.
#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "diagnostics/diagnosis/diagnosis_checks.h"
#include "diagnostics/recovery/recovery_diagnosis.h"
#include "models/connection_records.h"

namespace quorvex {

class AppContext;

// The measurement goes into the delay store (when one stands) and the
// answer is what the store holds for the line, as the line list shows it.
QCoro::Task<std::optional<int>> nodeDelayAsShown(AppContext* context, QCoro::Task<std::optional<int>> measuring,
                                                 QString proxy, QString url);
// "wifi", "ethernet", "mobile", "vpn" or "other" once each, from the
// interfaces that are up (the client's own TUN device not counted); "none"
// without any.
QStringList connectionKinds();
// The configured host, then the pool, without placeholders or repeats, at most three.
QStringList serverAddresses(AppContext* context);
// The first group and the line it uses (its first line when none is named).
std::optional<NodeTarget> nodeTargetOf(const QList<Group>& groups);
// Each start that brought the core up is the new baseline.
QCoro::Task<> recordCoreFingerprint(AppContext* context);
// The residual proxy cleared; a cleared setting is no longer a finding of
// the recovery screen's diagnosis.
QCoro::Task<RecoveryFixOutcome> fixResidualProxy(AppContext* context);

}  // namespace quorvex
