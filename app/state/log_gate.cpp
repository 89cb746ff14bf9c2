/*
 * Checks each signature against the last one logged and counts the repeats between heartbeats.
 */
#include "state/log_gate.h"

#include <cmath>

namespace quorvex {

int logGateThreshold(qint64 periodMs) {
  if (periodMs < 1) return 1;
  const auto threshold =
      static_cast<int>(std::llround(1'800'000.0 / static_cast<double>(periodMs)));
  return threshold < 1 ? 1 : threshold;
}

LogGateVerdict LogGate::verdict(const QString& signature) {
  if (lastSignature_ && *lastSignature_ == signature) {
    // With a threshold of 3, two repeats are suppressed and the third gives the heartbeat; with 1,
    // every repeat does.
    if (++repeats_ < threshold_) return {LogGateAction::suppress, 0};
    repeats_ = 0;
    return {LogGateAction::logHeartbeat, threshold_};
  }
  markLogged(signature);
  return {LogGateAction::logChange, 0};
}

QString findingsSignature(QStringList entries) {
  entries.sort();
  return entries.join(QStringLiteral("§"));
}

}  // namespace quorvex
