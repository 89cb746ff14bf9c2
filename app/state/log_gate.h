#pragma once
// Folds repeated periodic log lines: the first result and every change are
// logged in full, an unchanged result only as a heartbeat once per
// threshold of repeats.
//
//   LogGate gate(logGateThreshold(60'000));      // 30 for a one-minute scan
//   switch (gate.verdict(signature).kind) { ... }
#include <QString>
#include <QStringList>
#include <optional>

namespace quorvex {

enum class LogGateAction { suppress, logChange, logHeartbeat };

struct LogGateVerdict {
  LogGateAction action = LogGateAction::logChange;
  int count = 0;  // the repeats reached, for a heartbeat
  bool operator==(const LogGateVerdict&) const = default;
};

// One heartbeat per 30 minutes of identical results: the nearest integer
// to 1,800,000 ms over the period, at least 1 (also for periods below 1 ms).
int logGateThreshold(qint64 periodMs);

class LogGate {
 public:
  explicit LogGate(int threshold) : threshold_(threshold < 1 ? 1 : threshold) {}

  LogGateVerdict verdict(const QString& signature);
  // Remembers the signature as logged (a non-periodic full line).
  void markLogged(const QString& signature) {
    lastSignature_ = signature;
    repeats_ = 0;
  }
  // No signature, no repeats.
  void reset() {
    lastSignature_.reset();
    repeats_ = 0;
  }
  int threshold() const { return threshold_; }

 private:
  int threshold_;
  std::optional<QString> lastSignature_;
  int repeats_ = 0;
};

// The entries ("id:severity:status:detail") sorted and joined with "§".
QString findingsSignature(QStringList entries);

}  // namespace quorvex
