/*
 * Keeps the list of automatic heals, passes a manual retry on to the startup port, and logs what
 * the native service reports. The rest turns a configuration the core refused into a localized
 * text. The CoreConfigError overload translates the core's enums into a ConfigLoadDetail, and the
 * other overload picks the text from that. Its choice goes by rejected item first, then by source,
 * then by rule origin.
 */
#include "screens/signin/startup_heal.h"

#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"

namespace quorvex {

// An empty budget returns before the log line, so the log shows only clears that dropped
// something. The count has to be logged before clear(), which would make it 0.
void TransportHealCoordinator::clearHealBudget() {
  if (healBudget_.empty()) return;
  appLog(QStringLiteral("[android-startup] transport-lost heal budget cleared (%1 used, reason=user-manual-retry)")
             .arg(healBudget_.size()));
  healBudget_.clear();
}

// Without a port the answer is false, the same as from a port that did not restart.
bool TransportHealCoordinator::restartForManualRetry() {
  return ports_.restartStartup && ports_.restartStartup(QStringLiteral("android-user-manual-retry"));
}

// The first event sets nativeReadySeen_, and nothing here resets it, so each later one is logged
// as a duplicate for the life of the object.
void TransportHealCoordinator::onNativeReady(const QString& stage, const QString& timestamp) {
  if (nativeReadySeen_) {
    appLog(QStringLiteral("[android-startup] duplicate nativeReady event ignored (stage=%1 timestamp=%2)")
               .arg(stage, timestamp));
    return;
  }
  nativeReadySeen_ = true;
  appLog(QStringLiteral("[android-startup] received nativeReady stage=%1 timestamp=%2 (observability — does not "
                        "gate runner)")
             .arg(stage, timestamp));
}

// A missing state port is logged as Idle and a missing desiredOn port as false. All three values
// go through one arg() call, so a "%1" inside the message stays plain text.
void TransportHealCoordinator::onTransportLost(const QString& message) {
  appLog(QStringLiteral("[android-startup] transport-lost observed (state=%1, desired=%2, msg=%3)")
             .arg(ports_.coordinatorStateName ? ports_.coordinatorStateName() : QStringLiteral("Idle"),
                  ports_.desiredOn && ports_.desiredOn() ? QStringLiteral("true") : QStringLiteral("false"), message));
}

// A rejected item outranks the rest: hosts with sourceKind 2 gives the Hosts sentence and the
// hint, not the text for an unknown source.
QString configLoadFailureSummary(const ConfigLoadDetail& detail) {
  if (detail.rejected) {
    QString item;
    switch (*detail.rejected) {
      case RejectedItem::hosts:
        item = localizedMessage(QStringLiteral("One Hosts entry in the configuration is not accepted by the core."),
                                QStringLiteral("gateRejectedHosts"));
        break;
      case RejectedItem::dnsPrefix:
        item = localizedMessage(QStringLiteral("One network address in the configuration is not accepted by the core."),
                                QStringLiteral("gateRejectedDnsPrefix"));
        break;
      case RejectedItem::dns:
        item = localizedMessage(QStringLiteral("One DNS setting in the configuration is not accepted by the core."),
                                QStringLiteral("gateRejectedDns"));
        break;
    }
    return item + localizedMessage(QStringLiteral(" Where it can be fixed directly a button is shown below; otherwise "
                                                  "keep the full error and contact support."),
                                   QStringLiteral("gateRejectedHint"));
  }
  // The origin describes this device's own rules, so both other kinds of source return before the
  // switch on it.
  if (detail.sourceKind >= 2)
    return localizedMessage(QStringLiteral("The source of the error cannot be confirmed yet; keep the full error and "
                                           "contact support."),
                            QStringLiteral("gateConfigSourceUnknown"));
  if (detail.sourceKind == 1)
    return localizedMessage(QStringLiteral("Part of the line configuration has an error; keep the full error and "
                                           "contact support."),
                            QStringLiteral("gateConfigLineError"));
  switch (detail.origin) {
    case RuleOrigin::legacyDb:
      return localizedMessage(QStringLiteral("One extra rule of this device did not load; you can check its text and "
                                             "choose what to do."),
                              QStringLiteral("gateConfigLegacyRule"));
    case RuleOrigin::normal:
      return localizedMessage(QStringLiteral("This device's custom rules did not load; check them as described below, "
                                             "or keep the full error and contact support."),
                              QStringLiteral("gateConfigCustomRules"));
    case RuleOrigin::generated:
      break;
  }
  return localizedMessage(QStringLiteral("The rules generated on this device did not load; keep the full error and "
                                         "contact support."),
                          QStringLiteral("gateConfigGeneratedRules"));
}

QString configLoadFailureSummary(const CoreConfigError& error) {
  ConfigLoadDetail detail;
  if (error.dnsKind) {
    switch (*error.dnsKind) {
      case CoreDnsErrorKind::dns: detail.rejected = RejectedItem::dns; break;
      case CoreDnsErrorKind::dnsPrefix: detail.rejected = RejectedItem::dnsPrefix; break;
      case CoreDnsErrorKind::hosts: detail.rejected = RejectedItem::hosts; break;
    }
  }
  // Local gives 0, base gives 1 and any other source 2, which the summary words as not confirmed.
  detail.sourceKind = error.source == RuleFailureOrigin::local ? 0 : error.source == RuleFailureOrigin::base ? 1 : 2;
  // A missing origin counts as generated. It shows only for a local source with no rejected item,
  // which then gets the text about rules generated on this device.
  switch (error.originKind.value_or(LocalRuleFailureKind::generated)) {
    case LocalRuleFailureKind::legacyDb: detail.origin = RuleOrigin::legacyDb; break;
    case LocalRuleFailureKind::normal: detail.origin = RuleOrigin::normal; break;
    case LocalRuleFailureKind::generated: detail.origin = RuleOrigin::generated; break;
  }
  return configLoadFailureSummary(detail);
}

}  // namespace quorvex
