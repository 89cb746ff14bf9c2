#pragma once
// The one keeper of the signed-in account's status card: when to fetch it,
// one fetch at a time, what each result does, the back-off after failures,
// the card's expiry and whether it still fits the account. Screens read
// view() and listen to viewChanged().
//
// The account and its session come from the session itself; the fetch, the
// web host and the browser are what the card cannot reach.
//
//   StatusCardController cards(auth, {.fetch = [&] { return fetchStatusCard(&api); }});
//   cards.attach();
//   cards.onUserAction(StatusCardTrigger::manualRefresh);
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "account/session_reads.h"
#include "api/api_envelope.h"
#include "screens/home/status_card/status_card_view.h"
#include "foundation/port_audit.h"

namespace quorvex {

class Timer;
// Declared in models/enums/screen_enums.h, which moc cannot read.
enum class StatusCardTrigger;


bool isForcedTrigger(StatusCardTrigger trigger);

inline constexpr qint64 kStatusCardSpacingMs = 60000;
inline constexpr qint64 kStatusCardForcedSpacingMs = 10000;
inline constexpr qint64 kStatusCardDisabledCooldownMs = 60LL * 60 * 1000;

// Minutes of the cool-down after the n-th failure in a row (from 0).
int statusCardBackoffMinutes(int failures);

struct StatusCardPorts {
  std::function<QCoro::Task<ApiOutcome>()> fetch;
  // The service's web host (host, or host:port) and the browser launch of
  // an address: "opened", "copiedLink" or "failed".
  std::function<QString()> webHost;
  std::function<QCoro::Task<QString>(QString url)> openUrl;
  QV_PORTS(fetch, webHost, openUrl)
};

class StatusCardController : public QObject {
  Q_OBJECT
 public:
  StatusCardController(const SessionReads& session, StatusCardPorts ports, QObject* parent = nullptr);
  ~StatusCardController() override;

  void attach();
  // Losing the user: timers off, a running fetch ignored, view inactive.
  void stop();
  void setForeground(bool foreground);
  void onUserAction(StatusCardTrigger trigger);
  void evaluate(StatusCardTrigger trigger);
  // Re-publishes after a change of the user record or restriction.
  void onAccountChanged();
  // Opens a service web page ("/user", a card's or a purchase path; any
  // other is refused), one at a time; coming back refetches the card.
  void openWebPage(const QString& path, const QString& source);
  // The user was sent to the web elsewhere (the block dialog).
  void markOpenedWeb() { wentToWeb_ = true; }
  // A token renewal: a fetch dropped for lack of a valid token runs again.
  void onTokenRenewed();
  static bool webOpenInProgress();

  const StatusCardView& view() const { return view_; }
  const std::optional<StatusCard>& card() const { return card_; }
  bool inFlight() const { return inFlight_; }
  std::optional<qint64> cooldownUntil() const { return cooldownUntil_; }

 signals:
  void viewChanged();

 private:
  static QCoro::Task<> runWebOpen(QPointer<StatusCardController> self, QString path, QString source, QString url,
                                  std::function<QCoro::Task<QString>(QString)> open);
  static QCoro::Task<> fetch(QPointer<StatusCardController> self, StatusCardTrigger trigger, qint64 userId,
                             bool tokenRenewed);
  void handleResult(const ApiOutcome& outcome, qint64 flightStart, qint64 flightWall, qint64 userId,
                    qint64 elapsed, quint64 authGen, quint64 tokenGen);
  void installCard(StatusCard card, qint64 userId, qint64 fetchedAt, qint64 fetchedAtWall);
  void clearCard();
  // Everything of the account the card was for: card, cool-down, spacing,
  // the last fetch records and the transient flags.
  void forgetAccount();
  void clearAfterFailure();
  void cooldown(qint64 durationMs, qint64 userId, const QString& reason);
  // The cooldown ends (and the card is evaluated again) in `inMs`.
  void armCooldownEnd(qint64 inMs);
  void startSpacing(qint64 dueMs);
  void startExpiryTimer();
  void onExpiry();
  bool expired() const;
  bool farPast() const;
  bool droppedForSession() const;
  bool tokenRenewedSinceDrop() const;
  void publish();
  qint64 now() const;
  qint64 wallNow() const;
  const std::optional<UserInfo>& user() const { return session_.currentUser(); }
  quint64 tokenGeneration() const { return static_cast<quint64>(session_.renewalCount()); }

  const SessionReads& session_;
  StatusCardPorts ports_;
  bool attached_ = false;
  bool foreground_ = true;
  std::optional<StatusCard> card_;
  std::optional<qint64> cardUserId_;
  qint64 fetchedAt_ = 0;
  std::optional<qint64> fetchedAtWall_;
  bool endsWithPlanWithdrawn_ = false;
  std::optional<std::pair<QString, QString>> mismatchLogged_;
  std::optional<QString> basisAtMismatch_;
  bool grace_ = false;
  bool inFlight_ = false;
  int flightSeq_ = 0;
  bool pendingEval_ = false;
  bool pendingUserChanged_ = false;
  bool pendingForced_ = false;
  bool wentToWeb_ = false;
  std::optional<qint64> lastFetchStart_;
  std::optional<qint64> lastForcedFetch_;
  std::optional<qint64> cooldownUntil_;
  std::optional<qint64> cooldownUserId_;
  std::optional<std::pair<quint64, quint64>> droppedFetch_;
  bool droppedRetryScheduled_ = false;
  int failureCount_ = 0;
  std::optional<qint64> lastFailureAt_;
  std::unique_ptr<Timer> spacing_;
  std::optional<qint64> spacingDue_;
  std::unique_ptr<Timer> expiry_;
  std::unique_ptr<Timer> cooldownTimer_;
  StatusCardView view_;
};

}  // namespace quorvex
