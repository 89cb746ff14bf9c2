#pragma once
// The transport heal between the client and a native background service is
// a phone matter; on this desktop the service never exists, so the heal
// budget, the manual restart and the observation callbacks only log. Also
// the plain-words summary of a configuration the core did not load.
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "config_build/core_config_error.h"

namespace quorvex {

class TransportHealCoordinator {
 public:
  struct Ports {
    // The coordinator's restartStartup with a reason; true when it restarted.
    std::function<bool(QString reason)> restartStartup;
    // For the transport-lost line.
    std::function<QString()> coordinatorStateName;
    std::function<bool()> desiredOn;
  };
  TransportHealCoordinator() = default;
  explicit TransportHealCoordinator(Ports ports) : ports_(std::move(ports)) {}

  void recordAutomaticHeal(qint64 atMs) { healBudget_.push_back(atMs); }
  int healsUsed() const { return int(healBudget_.size()); }
  void clearHealBudget();
  bool restartForManualRetry();
  void onNativeReady(const QString& stage, const QString& timestamp);
  void onTransportLost(const QString& message);

 private:
  Ports ports_;
  std::vector<qint64> healBudget_;
  bool nativeReadySeen_ = false;
};

enum class RuleOrigin { generated, normal, legacyDb };
enum class RejectedItem { dns, dnsPrefix, hosts };

struct ConfigLoadDetail {
  int sourceKind = 2;  // 0: this device's rules, 1: the line configuration, 2+: unknown
  RuleOrigin origin = RuleOrigin::generated;
  std::optional<RejectedItem> rejected;
};

QString configLoadFailureSummary(const ConfigLoadDetail& detail);
// The failure page's headline for a configuration the core refused.
QString configLoadFailureSummary(const CoreConfigError& error);

}  // namespace quorvex
