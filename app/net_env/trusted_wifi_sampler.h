#pragma once
// Which Wi-Fi network the machine is on, as the trusted-network pause needs
// it: `currentSSIDProvider` holds the confirmed name or none. It samples
// every 30 s, on network changes and on request. A trusted name counts only
// after two periodic samples in a row (or one manual); an untrusted name,
// or none, counts at once. It runs only while the trusted list is not empty.
//
//   TrustedWifiSampler sampler(ports, appClock());
//   sampler.start(state);       // from the network-environment watchers
//   co_await sampler.sample(SampleTrigger::manual);
//
// One read is outstanding at most; a read that returns after a change of
// lifecycle, list or network is discarded.
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/json/enum_desc.h"
#include "platform/network_state.h"
#include "state/state_holder.h"
#include "state/state_records.h"
#include "foundation/port_audit.h"

namespace quorvex {

class Clock;
class StateContainer;
class Timer;

QV_ENUM(SampleTrigger, periodic, event, manual);

// "TrustedWifiSamplerSnapshot(TrustedWifiSamplerStatus.ok, ssid=Home, id=3, reason=null)"
QString snapshotText(const TrustedWifiSamplerSnapshot& snapshot);

struct SsidPeekResult {
  bool busy = false;
  std::optional<QString> ssid;
  std::optional<QString> reason;
  qint64 snapshotId = 0;
  quint64 epoch = 0;
  quint64 networkGeneration = 0;
};

struct TrustedWifiSamplerPorts {
  // The name, none (no Wi-Fi), or a WifiNameError.
  std::function<QCoro::Task<std::optional<QString>>()> readName;
  // The network kinds and their changes; none while unknown.
  std::function<std::optional<NetworkKinds>()> currentNetworkKinds;
  std::function<int(std::function<void(const NetworkKinds&)>)> subscribeNetwork;
  std::function<void(int)> unsubscribeNetwork;
  bool isSupported = true;
  QV_PORTS(readName, currentNetworkKinds, subscribeNetwork, unsubscribeNetwork)
};

// What the trusted Wi-Fi page reads and asks of the sampler: a manual read,
// a fresh read that publishes nothing, the publish of a read the user saw
// confirmed, and what a peek is checked against.
class TrustedWifiReads {
 public:
  virtual ~TrustedWifiReads() = default;
  // True when a read was made and its result applied.
  virtual QCoro::Task<bool> sample(SampleTrigger trigger) = 0;
  virtual QCoro::Task<SsidPeekResult> peek() = 0;
  virtual bool publishConfirmed(const SsidPeekResult& result) = 0;
  virtual quint64 epoch() const = 0;
  virtual quint64 networkGeneration() const = 0;
};

class TrustedWifiSampler : public TrustedWifiReads {
 public:
  static constexpr std::chrono::milliseconds kSamplePeriod{30000};
  static constexpr std::chrono::milliseconds kReadTimeout{3000};
  static constexpr std::chrono::milliseconds kNetworkEventSpacing{10000};
  static constexpr std::chrono::milliseconds kFailureBackoff{300000};
  static constexpr std::chrono::milliseconds kStaleInflightAfter{90000};
  static constexpr int kConfirmationsNeeded = 2;
  static constexpr int kFailuresBeforeBackoff = 3;

  TrustedWifiSampler(TrustedWifiSamplerPorts ports, Clock& clock);
  ~TrustedWifiSampler() override;
  TrustedWifiSampler(const TrustedWifiSampler&) = delete;
  TrustedWifiSampler& operator=(const TrustedWifiSampler&) = delete;

  void start(StateContainer& state);
  void stop();
  bool started() const { return state_ != nullptr; }
  bool active() const { return active_; }

  // True when a read was made and its result applied.
  QCoro::Task<bool> sample(SampleTrigger trigger) override;
  // A fresh read that publishes nothing.
  QCoro::Task<SsidPeekResult> peek() override;
  bool publishConfirmed(const SsidPeekResult& result) override;
  QStringList readExcludeList();

  bool readInFlight() const { return static_cast<bool>(inflight_); }
  // What a peek is checked against before its name is taken.
  quint64 epoch() const override { return epoch_; }
  quint64 networkGeneration() const override { return networkGeneration_; }

 private:
  struct InflightRead {
    quint64 epoch = 0;
    quint64 configGeneration = 0;
    quint64 networkGeneration = 0;
    qint64 startedAtMs = 0;
    bool timedOut = false;
  };
  struct ReadEnd {
    std::optional<QString> name;
    std::exception_ptr error;
    bool timedOut = false;
  };

  void onListChanged(const QStringList& previous, const QStringList& next);
  void activate();
  void deactivate();
  void onNetworkChange(const NetworkKinds& kinds);
  QCoro::Task<ReadEnd> readWithTimeout(std::shared_ptr<InflightRead> read);
  void onReadResult(const std::optional<QString>& name, SampleTrigger trigger);
  void onReadFailure(const ReadEnd& end, qint64 failedAtMs);
  void publishCurrent(const std::optional<QString>& name);
  void publishSnapshot(TrustedWifiSamplerStatus status, const std::optional<QString>& ssid,
                       const std::optional<QString>& reason);
  void clearPending();
  void launch(SampleTrigger trigger);
  qint64 now() const;

  TrustedWifiSamplerPorts ports_;
  Clock& clock_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  StateContainer* state_ = nullptr;
  bool active_ = false;
  quint64 epoch_ = 0;
  quint64 configGeneration_ = 0;
  quint64 networkGeneration_ = 0;
  qint64 publishCounter_ = 0;
  std::unique_ptr<Timer> periodic_;
  int networkSubscription_ = 0;
  ListenHandle listListener_;
  std::shared_ptr<InflightRead> inflight_;
  int consecutiveFailures_ = 0;
  std::optional<qint64> backoffUntilMs_;
  std::optional<qint64> lastEventAtMs_;
  std::optional<NetworkKinds> lastKinds_;
  std::optional<QString> pendingName_;
  int pendingCount_ = 0;
  std::optional<QString> confirmedName_;
};

// The reason code of a failed read.
QString readFailureCode(const std::exception_ptr& error, bool timedOut);

}  // namespace quorvex
