#pragma once
// "我已支付" / "刷新状态": after a payment on the web, the account is
// refreshed up to eight times, 15 s apart, and compared with what it was when
// the check began. One controller per process; the views that host the button
// attach as consumers, and the account is watched only while one is attached.
//
//   PaymentConfirmController& confirm = context.require<PaymentConfirmController>();  // the root installs it
//   confirm.attachConsumer();            // a view that shows the button
//   confirm.startOrJoin("dialog");       // the tap
//   connect(&confirm, &PaymentConfirmController::stateChanged, view, &View::rebuild);
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QPropertyNotifier>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/port_audit.h"
#include "account/account_refresh.h"
#include "account/user_info.h"
#include "models/enums/service_enums.h"
#include "state/app_lifecycle.h"

namespace quorvex {

class AuthService;
class Clock;
class EntitlementObserver;
class Timer;

inline constexpr int kPaymentConfirmAttempts = 8;
inline constexpr qint64 kPaymentConfirmRetryMs = 15'000;
inline constexpr qint64 kPaymentConfirmResultMs = 120'000;

// What the views show of the check.
struct PaymentConfirmState {
  PaymentConfirmStatus phase = PaymentConfirmStatus::idle;
  int attempts = 0;
  std::optional<UserInfo> baseline;
  std::optional<UserInfo> newest;
  std::optional<AccountBlockReason> block;
  bool operator==(const PaymentConfirmState&) const = default;
};

// One account refresh after a payment, judged against the start.
struct ConfirmAttemptFacts {
  bool authenticated = false;
  std::optional<UserInfo> user;
  std::optional<UserInfo> baseline;
  // The account gate holds a block now.
  bool blockedNow = false;
  // The account's status view shows a block kind.
  bool viewShowsBlock = false;
  AccountRefreshResult refresh;
  // The user record changed during the refresh.
  bool newAccountState = false;
  // The account's change counter moved during the refresh.
  bool counterMoved = false;
};
BlockedRefreshOutcome classifyPaymentConfirmation(const ConfirmAttemptFacts& facts);

struct PaymentConfirmPorts {
  // The account refresh of the button (trigger manualButton).
  std::function<QCoro::Task<AccountRefreshResult>()> refreshAccount;
  // The account's status view of a record shows a block kind.
  std::function<bool(const UserInfo&)> viewShowsBlock;
  // When the account refresh last succeeded: its move during an attempt
  // says the answer came (the record may be the same as before).
  std::function<std::optional<qint64>()> lastRefreshAt;
  // Calls back on each account status the heartbeat publishes until the
  // handle goes.
  std::function<std::shared_ptr<void>(std::function<void()>)> watchAccountStatus;
  QV_PORTS(refreshAccount, viewShowsBlock, lastRefreshAt, watchAccountStatus)
};

class PaymentConfirmController : public QObject {
  Q_OBJECT
 public:
  using InstalledByComposition = void;
  PaymentConfirmController(AuthService& auth, Clock& clock, PaymentConfirmPorts ports, QObject* parent = nullptr);
  ~PaymentConfirmController() override;

  const PaymentConfirmState& state() const { return state_; }
  int consumers() const { return consumers_; }
  int runId() const { return runId_; }

  void attachConsumer();
  // The last detach stops the observation and the loop ("last-detach").
  void detachConsumer();
  void startOrJoin(const QString& origin);
  void stop(const QString& reason, PaymentConfirmStatus status);
  void onLifecycle(AppLifecycleState lifecycle);

 signals:
  void stateChanged();

 private:
  static QCoro::Task<> runAttempt(QPointer<PaymentConfirmController> self, int runId);
  void publish(PaymentConfirmStatus status, std::optional<int> attempt = std::nullopt);
  void scheduleRetry(int runId);
  void cancelTimers();

  AuthService& auth_;
  Clock& clock_;
  PaymentConfirmPorts ports_;
  PaymentConfirmState state_;
  int consumers_ = 0;
  int runId_ = 0;
  int attempt_ = 0;
  std::optional<UserInfo> baseline_;
  std::optional<UserInfo> lastUser_;
  bool pausedByLifecycle_ = false;
  std::optional<AppLifecycleState> lifecycle_;
  quint64 accountChanges_ = 0;
  std::unique_ptr<Timer> retry_;
  std::unique_ptr<Timer> expiry_;
  std::unique_ptr<EntitlementObserver> observer_;
  std::optional<QPropertyNotifier> userWatch_;
  std::shared_ptr<void> statusWatch_;
};

QString paymentConfirmStatusName(PaymentConfirmStatus status);

}  // namespace quorvex
