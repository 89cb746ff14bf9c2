#pragma once
// What start-up needs of the application controller and the state
// container, as one service of ports. Each port has a default that keeps
// start-up running on its own and logs what the missing service would have
// done; the controller replaces them when it is plugged in.
#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "config_build/apply_records.h"
#include "foundation/port_audit.h"
#include "models/config.h"
#include "models/profile.h"
#include "startup/startup_coordinator.h"
#include "startup/startup_records.h"

namespace quorvex {

class AppContext;

struct StatusUpdateRequest {
  bool start = true;
  bool isInit = false;
  std::optional<StartupAttemptLease> lease;
  std::function<void(const ConfigApplyReceipt&)> receiptCallback;
  bool userIntent = true;
  // Forwarded to the apply: the critical start-up path, and its failure
  // thrown on to the caller after its message.
  bool critical = false;
  bool rethrow = false;
};

struct ApplyProfileRequest {
  bool force = true;
  std::optional<StartupAttemptLease> lease;
  bool waitForRefresh = true;
  NoticeMode noticeMode = NoticeMode::outerAll;
  // Counted as a start in progress while it runs (the takeover's apply).
  bool countAsStart = false;
};

class StartupControl {
 public:
  struct Ports {
    // The controller's updateStatus (start or stop).
    std::function<QCoro::Task<StartRequestOutcome>(StatusUpdateRequest)> updateStatus;
    // The apply pipeline's applyProfile with the widest refresh scope.
    std::function<QCoro::Task<ConfigApplyReceipt>(ApplyProfileRequest)> applyProfile;
    // The mixed port's ownership before the core binds.
    std::function<QCoro::Task<>(int mixedPort, bool allowLan)> observeMixedPort;
    // The native start leg of an accepted start.
    std::function<QCoro::Task<>(StartupAttemptLease)> startVpn;
    // The user's wish to have the proxy on (DesiredVpnState), read and set.
    std::function<bool()> desired;
    std::function<void(bool wanted, const QString& reason)> setDesired;
    // The connection's stop through the controller.
    std::function<QCoro::Task<>()> stopProxy;
    // The tunnel is up (isStartProvider).
    std::function<bool()> isStart;
    std::function<int()> authGeneration;
    // A start time recorded by an earlier start of this process.
    std::function<std::optional<qint64>()> recordedStartMs;
    // initProvider.
    std::function<void(bool)> setInit;
    // A short notice to the user.
    std::function<void(const QString&)> showNotice;
    // The controller's count of applies awaited by a start in progress.
    std::function<int()> startAppliesInFlight;
    // The attach sequence corrected `config` (mode, TUN fallback, widgets).
    std::function<void(const Config& config)> settingsCorrected;
    QV_PORTS(updateStatus, applyProfile, observeMixedPort, startVpn, desired, setDesired, stopProxy,
             isStart, authGeneration, recordedStartMs, setInit, showNotice, startAppliesInFlight,
             settingsCorrected)
  };

  explicit StartupControl(AppContext& context);

  void setPorts(Ports ports);
  const Ports& ports() const { return ports_; }

  // The settings and profiles the run started with (the state container's
  // holders once it exists).
  Config config;
  QList<Profile> profiles;
  std::optional<qint64> currentProfileId() const { return config.currentProfileId; }

  // The controller's own flags of the attach sequence.
  bool attached = false;
  bool attachFailed = false;
  bool visibilityDecided = false;
  // The need-init latch: set until the first init leg with a decided receipt.
  bool needInit = true;
  // The core restarts in flight.
  int restartsInFlight = 0;
  // The application controller has given its own start and stop.
  bool controllerPlugged() const { return controllerPlugged_; }

 private:
  Ports ports_;
  bool controllerPlugged_ = false;
};

}  // namespace quorvex
