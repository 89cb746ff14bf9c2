#pragma once
// Makes the desktop's proxy follow each new proxy state: set to the mixed
// port while the proxy runs in system-proxy mode, cleared otherwise. The
// root-owned core gets the first offer (it exists on another desktop
// platform only); the desktop writer does the work on Linux. A set is
// verified and retried once; systemProxyApplyFailed carries the outcome.
//
// SystemProxyFeeder feeds the lane: one run at a time, and while one runs only
// the newest submitted state waits for the next.
#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/async/shared_task.h"
#include "tun_proxy/system_proxy_result.h"
#include "tun_proxy/system_proxy_ports.h"

namespace quorvex {

class SystemProxyService;

class RootCoreProxyLane {
 public:
  static constexpr std::chrono::milliseconds kActionLimit{12000};

  explicit RootCoreProxyLane(SystemProxyService& service) : service_(&service) {}
  // Whether the root-owned core can write the system proxy; never on Linux.
  bool available() const;
  QCoro::Task<bool> set(int port, const QStringList& bypass);
  QCoro::Task<bool> clear(int port);

  // Done only for a JSON object whose "ok" is true; `error` gets a parse
  // failure's text.
  static bool answerDone(const std::optional<QString>& answer, QString* error);

 private:
  static QCoro::Task<bool> offer(SystemProxyPorts::RootCoreInvoke invoke, QString verb,
                                 QString action, QString data, QString detail);
  SystemProxyService* service_;
};

class SystemProxyLane {
 public:
  explicit SystemProxyLane(SystemProxyService& service);

  // One run for one state; never throws for a writer failure. A start waits
  // a few seconds for the core to hold its port; `superseded` says that a
  // newer state waits, and ends that wait without a verdict.
  QCoro::Task<void> run(ProxyState state, std::function<bool()> superseded = {});

  // This lane set the system proxy and has not cleared it since.
  bool laneFlag() const { return state_->laneFlag; }
  int runs() const { return state_->runs; }

 private:
  struct State {
    bool laneFlag = false;
    int runs = 0;
  };
  static QCoro::Task<void> runOnce(SystemProxyService* service, std::shared_ptr<State> state,
                                   ProxyState s, std::function<bool()> superseded);
  SystemProxyService* service_;
  std::shared_ptr<State> state_;
};

// The latest-value runner between the proxy state and the lane.
class SystemProxyFeeder {
 public:
  explicit SystemProxyFeeder(std::shared_ptr<SystemProxyLane> lane);
  SystemProxyLane& lane() { return *state_->lane; }
  const SystemProxyLane& lane() const { return *state_->lane; }
  ~SystemProxyFeeder();

  // A new value of the proxy state; runs the lane when it differs from the
  // previous one. The first call always submits.
  void proxyStateChanged(const ProxyState& state);
  // The run flag changed. A drop from true while the trusted-Wi-Fi pause is
  // on submits `current` again even when the proxy state looks the same.
  void isStartChanged(bool previous, bool next, bool suspended, const ProxyState& current);
  // Queues `state` (replacing one that waits) and starts draining.
  void submit(const ProxyState& state);
  // After dispose, submissions are ignored.
  void dispose();

  bool draining() const { return state_->draining; }
  // Completes when nothing runs or waits.
  QCoro::Task<void> idle();

 private:
  struct State {
    std::shared_ptr<SystemProxyLane> lane;
    std::optional<ProxyState> previous;
    std::optional<ProxyState> pending;
    bool draining = false;
    bool disposed = false;
    std::vector<Completer<void>> idleWaiters;
  };
  static QCoro::Task<void> drain(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace quorvex
