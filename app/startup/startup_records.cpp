#include "startup/startup_records.h"

namespace quorvex {

QString StartupConfigFact::text() const {
  QString out = QStringLiteral("StartupConfigFact(%1, gen=%2").arg(memberName(kind)).arg(gen);
  if (!detail.isEmpty()) out += QStringLiteral(", ") + detail;
  return out + QLatin1Char(')');
}

StartupConfigFact ConfigApplyReceipt::fact() const {
  StartupConfigFact out;
  switch (kind) {
    case ConfigApplyOutcome::appliedHandoff:
    case ConfigApplyOutcome::appliedLegacy:
      out.kind = StartupConfigDisposition::applied;
      break;
    case ConfigApplyOutcome::superseded:
      out.kind = StartupConfigDisposition::skipped;
      break;
    case ConfigApplyOutcome::notApplied:
      out.kind = StartupConfigDisposition::notPushed;
      break;
    case ConfigApplyOutcome::indeterminate:
      out.kind = StartupConfigDisposition::indeterminate;
      break;
  }
  out.detail = reason;
  out.gen = authGen;
  return out;
}

QString ConfigApplyReceipt::text() const {
  QString out = QStringLiteral("ConfigApplyReceipt(%1, profile=%2, authGen=%3, seq=%4")
                    .arg(memberName(kind),
                         profileId ? QString::number(*profileId) : QStringLiteral("null"))
                    .arg(authGen)
                    .arg(seq);
  if (!reason.isEmpty()) out += QStringLiteral(", reason=") + reason;
  return out + QLatin1Char(')');
}

CoordinatorState CoordinatorState::starting(int attempt) {
  CoordinatorState s;
  s.kind = Kind::starting;
  s.attempt = attempt;
  return s;
}

CoordinatorState CoordinatorState::ready(std::chrono::milliseconds elapsed,
                                         std::optional<StartupConfigFact> fact) {
  CoordinatorState s;
  s.kind = Kind::ready;
  s.elapsed = elapsed;
  s.configFact = std::move(fact);
  return s;
}

CoordinatorState CoordinatorState::failed(StartupFailureReason reason,
                                          std::optional<CoreLaunchFailure> launchFailure) {
  CoordinatorState s;
  s.kind = Kind::failed;
  s.reason = reason;
  s.launchFailure = std::move(launchFailure);
  return s;
}

QString CoordinatorState::typeName() const {
  switch (kind) {
    case Kind::idle:
      return QStringLiteral("Idle");
    case Kind::starting:
      return QStringLiteral("Starting");
    case Kind::ready:
      return QStringLiteral("Ready");
    case Kind::failed:
      break;
  }
  return QStringLiteral("Failed");
}

QString CoordinatorState::text() const {
  switch (kind) {
    case Kind::starting:
      return QStringLiteral("Starting(%1)").arg(attempt);
    case Kind::ready:
      return QStringLiteral("Ready(%1ms)").arg(elapsed.count());
    case Kind::failed:
      return QStringLiteral("Failed(%1)").arg(memberName(reason));
    case Kind::idle:
      break;
  }
  return QStringLiteral("Idle");
}

}  // namespace quorvex
