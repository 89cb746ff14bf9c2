#pragma once
// The one lane that sign-out, expiry and account switches share: teardowns
// run one after another, a second teardown of the same kind in the same
// generation joins the running one, and a new session is established only
// once the lane has drained. A step that outlives its budget keeps running
// and latches "restart required" for the rest of the process.
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "account/auth_peers.h"
#include "account/auth_session_state.h"
#include "foundation/async/shared_task.h"

namespace quorvex {

// A place on the lane; released once, at the latest when dropped.
struct LaneLease {
  Completer<> done;
  void release() { done.complete(); }
  ~LaneLease() { done.complete(); }
};

class TeardownLane : public std::enable_shared_from_this<TeardownLane> {
 public:
  using Body = std::function<QCoro::Task<>(quint64 generation)>;

  TeardownLane(std::shared_ptr<AuthSessionState> state, AuthPeers peers);

  // Invalidates the session, moves the generation and queues the body.
  SharedTask<> start(const QString& kind, const QString& reason, Body body);
  QCoro::Task<> runStep(QString name, std::function<QCoro::Task<>()> action);
  bool isStepCurrent(const QString& step, quint64 generation) const;
  QCoro::Task<bool> clearTokens(QString tag, quint64 generation);
  // Up to 5 s for the lane to drain; true when it did.
  QCoro::Task<bool> waitDrained();
  // True when a new session may be established now (lane drained, no latch).
  QCoro::Task<bool> awaitDrain(QString tag);
  // Holds the lane for an establishment.
  std::shared_ptr<LaneLease> takeLease();
  bool restartRequired() const { return restartRequired_; }

 private:
  struct Slot {
    SharedTask<> previous;
    Completer<> done;
  };
  Slot takeSlot();
  static QCoro::Task<> runStepOn(std::shared_ptr<TeardownLane> self, QString name,
                                 std::function<QCoro::Task<>()> action);
  static QCoro::Task<bool> clearTokensOn(std::shared_ptr<TeardownLane> self, QString tag, quint64 g);
  static QCoro::Task<> run(std::shared_ptr<TeardownLane> self, Slot slot, QString reason, QString key,
                           Body body, quint64 g);
  static QCoro::Task<bool> waitDrainedOn(std::shared_ptr<TeardownLane> self);
  static QCoro::Task<bool> awaitDrainOn(std::shared_ptr<TeardownLane> self, QString tag);

  std::shared_ptr<AuthSessionState> state_;
  AuthPeers peers_;
  SharedTask<> tail_ = SharedTask<>::ready();
  std::optional<QString> teardownKey_;
  std::optional<SharedTask<>> teardown_;
  bool restartRequired_ = false;
};

}  // namespace quorvex
