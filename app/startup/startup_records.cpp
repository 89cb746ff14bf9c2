/*
 * Turns the outcome of a configuration apply into the fact that start-up keeps, and builds and
 * prints the coordinator's states. The state builders fill in the fields of their own kind and
 * leave the rest at their defaults, which keeps the defaulted equality meaningful.
 */
#include "startup/startup_records.h"

namespace quorvex {

QString StartupConfigFact::text() const {
  QString out = QStringLiteral("StartupConfigFact(%1, gen=%2").arg(memberName(kind)).arg(gen);
  if (!detail.isEmpty()) out += QStringLiteral(", ") + detail;
  return out + QLatin1Char(')');
}

// Both applied outcomes become one disposition, so the fact no longer tells a handoff from a
// legacy apply. A missing reason becomes an empty detail, which text() then leaves out.
StartupConfigFact factOfReceipt(const ConfigApplyReceipt& receipt) {
  StartupConfigFact out;
  switch (receipt.outcome) {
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
  out.detail = receipt.reason.value_or(QString());
  out.gen = static_cast<int>(receipt.authGen);
  return out;
}

bool isReceiptApplied(const ConfigApplyReceipt& receipt) {
  return receipt.outcome == ConfigApplyOutcome::appliedHandoff ||
         receipt.outcome == ConfigApplyOutcome::appliedLegacy;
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

// configError is not a parameter: it stays empty unless the caller sets it on the returned state.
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
    // Handled after the switch, so the function returns a value on all paths; with no default
    // label, compilers can warn about a Kind left out.
    case Kind::failed:
      break;
  }
  return QStringLiteral("Failed");
}

// Adds the field that matters for the kind: an elapsed time of 1500 ms prints as "Ready(1500ms)".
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
