#pragma once
// Keeps the tray menu in step with account facts that change outside the
// tray state (sign-in, restriction, the status card): while the signed-in
// gate's view stands, every change of a source asks for a refresh 50 ms
// later; bursts fold into one pass, a change during a pass makes one more,
// and a refresh that cannot run yet (the controller not attached) is
// retried every 100 ms, at most 150 times per series.
//
//   bridge.start(gateView, {[&](auto notify) { return auth.onChange(notify); }, ...});
//   ... bridge.stop(gateView);
#include <qcoro/qcorotask.h>

#include <QList>
#include <chrono>
#include <functional>
#include <memory>

namespace quorvex {

class Clock;

inline constexpr std::chrono::milliseconds kTrayBridgeDebounce{50};
inline constexpr std::chrono::milliseconds kTrayBridgeRetry{100};
inline constexpr int kTrayBridgeRetryLimit = 150;

class TrayBridge {
 public:
  // A source: subscribes `notify` and answers the handle that ends the subscription.
  using Source = std::function<std::shared_ptr<void>(std::function<void()> notify)>;

  // `refresh` throws while the menu cannot be installed.
  TrayBridge(std::function<QCoro::Task<>()> refresh, Clock* clock = nullptr);
  ~TrayBridge();

  void start(const void* owner, const QList<Source>& sources);
  void stop(const void* caller);
  void requestRefresh(int generation);
  int generation() const;
  int successCount() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorvex
