#pragma once
// "[line-recommendation]" and "[line-switch]": when the failover engine
// cannot help a failing line itself (no live candidate, the daily cap),
// the user is offered a better line of the group, at most once a day and
// once a week per line, never right after a network change; an accepted
// suggestion (or the health check's) is switched as a user selection bound
// to the ticket taken at its start.
//
//   coordinator.requestRecommendation(group, "no_candidate", lineState);
//   LineSwitchResult r = co_await switcher.switchToRecommended(group, 3, 7, "JP-02");
//
// The dialog itself is the screens': `showPrompt` answers the user's choice
// (none: closed by the barrier or back), `closePrompt` closes it from here.
#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/core_proxies.h"
#include "lines/line_selection.h"
#include "foundation/port_audit.h"

namespace quorvex {

class Clock;
class Timer;

// What the prompts remember across runs ("client_line_recommendation_state").
struct LineRecommendationState {
  QHash<qint64, qint64> lineDismissUntil;   // line id -> ms
  QHash<qint64, qint64> switchedAwayUntil;  // line id -> ms
  std::optional<qint64> globalPromptedAt;
  bool operator==(const LineRecommendationState&) const = default;
};

inline constexpr qint64 kRecommendationMapCap = 80;

// Lenient: anything unreadable is an empty state; entries not later than
// `nowMs` go, each map keeps its 80 latest.
LineRecommendationState readLineRecommendationState(const QString& text, qint64 nowMs);
QString writeLineRecommendationState(const LineRecommendationState& state);
// Keeps the `cap` entries with the latest times.
void capLatest(QHash<qint64, qint64>& map, qsizetype cap = kRecommendationMapCap);

struct LineRecommendationStatePorts {
  std::function<QString()> read;
  std::function<void(QString text)> write;
  QV_PORTS(read, write)
};

struct LineSwitchResult {
  bool attempted = false;
  bool switched = false;
  std::optional<QString> error;
};

struct LineSwitchPorts {
  std::function<std::optional<SelectionTicket>()> captureTicket;
  // The user selection without its own notices, bound to the ticket.
  std::function<QCoro::Task<SelectionOutcome>(QString group, QString proxy, SelectionTicket ticket)> select;
  std::function<void(QString text)> notify;
  LineRecommendationStatePorts state;
  QV_PORTS(captureTicket, select, notify)
};

class LineSwitchCoordinator {
 public:
  using InstalledByComposition = void;
  LineSwitchCoordinator(Clock& clock, LineSwitchPorts ports);
  ~LineSwitchCoordinator();

  QCoro::Task<LineSwitchResult> switchToRecommended(QString group, qint64 fromLineId, qint64 toLineId, QString toProxy);
  bool inProgress() const { return inProgress_; }

 private:
  QCoro::Task<LineSwitchResult> run(QString group, qint64 fromLineId, qint64 toLineId, QString toProxy);
  void log(const QString& event, const QString& switchFields, const QString& fields = {});
  bool ticketCurrent(const SelectionTicket& ticket, const QString& switchFields);

  Clock* clock_;
  LineSwitchPorts ports_;
  bool inProgress_ = false;
  std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
};

struct PendingRecommendation {
  QString reason;  // "hit_24h_cap" or "no_candidate"
  QString group;
  qint64 lineId = 0;
  QString lineProxy;
  std::optional<QString> failedOverTo;
  QHash<QString, qint64> lineIdByProxy;
  int serial = 0;
};

enum class RecommendationChoice { confirmSwitch, openLineList, dismiss };

struct RecommendationPrompt {
  QString title;
  QString text;
  QString dismissLabel;
  QString actionLabel;
  bool hasCandidate = false;
};

struct LineRecommendationPorts {
  std::function<bool()> proxyRunning;
  // The block kind when the account may not use the proxy now.
  std::function<std::optional<QString>()> accountBlock;
  // The app is in front and a window can carry the dialog.
  std::function<bool()> canShowPrompt;
  std::function<QList<Group>()> groups;
  std::function<QString(std::optional<QString> groupTestUrl)> realTestUrl;
  // The line's delay measured in the last 10 minutes under that URL.
  std::function<std::optional<int>(QString url, QString line)> freshDelay;
  // ... and under any URL: the smallest.
  std::function<std::optional<int>(QString line)> freshDelayAnyUrl;
  std::function<QCoro::Task<std::optional<RecommendationChoice>>(RecommendationPrompt prompt)> showPrompt;
  std::function<void()> closePrompt;
  std::function<void()> openLineList;
  LineRecommendationStatePorts state;
  QV_PORTS(proxyRunning, accountBlock, canShowPrompt, groups, realTestUrl, freshDelay, freshDelayAnyUrl, showPrompt, closePrompt, openLineList)
};

class LineRecommendationCoordinator {
 public:
  using InstalledByComposition = void;
  static constexpr qint64 kQuietMs = 90000;
  static constexpr qint64 kDeadMs = 24LL * 3600 * 1000;

  LineRecommendationCoordinator(Clock& clock, LineSwitchCoordinator& switcher, LineRecommendationPorts ports);
  ~LineRecommendationCoordinator();

  void start();
  void stop();
  bool started() const { return started_; }
  void requestRecommendation(PendingRecommendation recommendation);
  void markCandidateDead(qint64 lineId, const QString& proxy);
  bool deadRecently(const QString& proxy) const;
  void onManualGroupChange(const QString& group, const QString& proxy);
  void networkQuiet(const QString& reason);
  // The app came to the front (or went).
  void onLifecycle(bool resumed);
  void accountChanged();
  void evaluate();

  const std::optional<PendingRecommendation>& pending() const { return pending_; }
  bool promptShowing() const { return showing_; }

 private:
  void offer(PendingRecommendation recommendation);
  void suppress(const QString& kind);
  void closeOpenPrompt();
  void armRetry(qint64 atMs);
  std::optional<std::pair<QString, qint64>> pickCandidate(const PendingRecommendation& p,
                                                          const LineRecommendationState& state) const;
  QCoro::Task<> prompt(PendingRecommendation p, int generation);
  LineRecommendationState loadState() const;
  void saveState(const LineRecommendationState& state) const;
  void log(const QString& event, const QString& fields = {}) const;

  Clock* clock_;
  LineSwitchCoordinator* switcher_;
  LineRecommendationPorts ports_;
  bool started_ = false;
  bool showing_ = false;
  bool dialogOpen_ = false;
  int generation_ = 0;
  int nextSerial_ = 0;
  std::unique_ptr<Timer> retry_;
  std::optional<PendingRecommendation> pending_;
  std::optional<qint64> quietUntilMs_;
  std::optional<bool> resumed_;
  QHash<QString, qint64> deadAt_;
  QSet<qint64> sessionDismissed_;
  std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
};

}  // namespace quorvex
