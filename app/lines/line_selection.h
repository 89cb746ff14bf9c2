#pragma once
// "[line-select]": every change of a group's selected proxy, by the user or
// by the failover manager, goes to the core as a fenced `changeProxy`
// (session id, sequence number, core epoch) so a late, repeated or stale
// request never overwrites a newer choice. One attempt per group owns it;
// a newer one takes over at once and the older ends cancelled. The core's
// "@select:v1:" answers are read here; a user choice is persisted at once
// and withdrawn when the core rejects it.
//
//   SelectionOutcome out = co_await lines.userSelect("节点选择", "HK-01");
//   SelectOutcome auto_ = co_await lines.automaticSelect(group, proxy, stillWanted);
#include <qcoro/qcorotask.h>

#include <QHash>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/core_session.h"
#include "foundation/json/json.h"
#include "models/enums/service_enums.h"
#include "foundation/port_audit.h"

namespace quorvex {

class CoreConnection;
class LineSelectionSession;

// The sign-in generation and the current profile an attempt belongs to.
struct SelectionTicket {
  qint64 generation = 0;
  qint64 profileId = 0;
  bool operator==(const SelectionTicket&) const = default;
};

struct SelectionOutcome {
  AutomaticSelectOutcome kind = AutomaticSelectOutcome::cancelled;
  bool reached = false;
  // The core got the request but said nothing usable (unknown only).
  bool assumed = false;
  std::optional<QString> detail;
};

struct CoreSelectReply {
  SelectReplyKind outcome = SelectReplyKind::unknown;
  std::optional<QString> epoch;
  std::optional<QString> detail;
  bool operator==(const CoreSelectReply&) const = default;
};

// How a core answer (none when no answer came) is read.
CoreSelectReply readCoreSelectReply(const std::optional<QString>& reply);

// What one fenced send learned: whether it passed the core call's checks,
// and the core's answer text (none without one).
struct FencedSend {
  bool reached = false;
  std::optional<QString> reply;
};

struct LineSelectionPorts {
  std::function<std::optional<SelectionTicket>()> captureTicket;
  std::function<bool(const SelectionTicket&)> ticketValid;
  // The group's selection in the current profile.
  std::function<std::optional<QString>(const QString& group)> persistedSelection;
  // Writes the group's selection (none removes it) into the current profile.
  std::function<QCoro::Task<>(QString group, std::optional<QString> proxy)> persistSelection;
  // The core session now; a null token when there is none.
  std::function<SessionToken()> sessionToken;
  // The core call. Throws HandoffOwnerLostException (the guard said no)
  // and HandoffNotSentException (the session changed) before sending.
  std::function<QCoro::Task<FencedSend>(QString group, QString proxy, Json fence, SessionToken token,
                                        std::function<bool()> guard, std::chrono::milliseconds timeout)>
      sendFenced;
  // Connections closed or reset, the exit check again; for a user choice
  // also the failover manager told.
  std::function<QCoro::Task<>(QString group, QString proxy, bool user)> sideEffects;
  std::function<void(std::function<bool()> stillValid)> scheduleGroupsRefresh;
  std::function<void(QString text)> notify;
  QV_PORTS(captureTicket, ticketValid, persistedSelection, persistSelection, sessionToken, sendFenced, sideEffects, scheduleGroupsRefresh, notify)
};

// The fenced `changeProxy` on a core link: the guard and the session are
// checked right before the write; any other failure is logged and answers
// what was learned so far.
QCoro::Task<FencedSend> sendFencedChangeProxy(std::weak_ptr<CoreConnection> link, QString group, QString proxy,
                                              Json fence, SessionToken token, std::function<bool()> guard,
                                              std::chrono::milliseconds timeout);

class LineSelectionService {
 public:
  using InstalledByComposition = void;
  static constexpr std::chrono::milliseconds kUserTimeout{15000};
  static constexpr std::chrono::milliseconds kAutomaticTimeout{10000};
  static constexpr int kRounds = 4;

  LineSelectionService(LineSelectionSession& session, LineSelectionPorts ports);
  ~LineSelectionService();


  QCoro::Task<SelectOutcome> automaticSelect(QString group, QString proxy, std::function<bool()> stillWanted);
  QCoro::Task<SelectionOutcome> userSelect(QString group, QString proxy, bool notify = true,
                                           std::optional<SelectionTicket> expectedTicket = std::nullopt);

  std::optional<SelectionTicket> captureSelectionTicket() const;
  bool isSelectionTicketValid(const SelectionTicket& ticket) const;
  // A user choice of the group is on its way to the core.
  bool userSelectionInFlight(const QString& group) const;
  // Sign-out: every running attempt loses ownership and ends cancelled.
  void resetForSignOut();

  const QString& epoch() const { return epoch_; }
  int unknownReached() const { return unknownReached_; }
  int unknownNotReached() const { return unknownNotReached_; }

 private:
  struct Attempt {
    QString group;
    QString target;
    std::optional<QString> previous;
    SelectionTicket ticket;
    bool user = false;
    std::function<bool()> stillWanted;
    bool reached = false;
    bool unknownReached = false;
    bool finished = false;
    qint64 seq = 0;
  };
  using AttemptPtr = std::shared_ptr<Attempt>;

  bool owner(const AttemptPtr& attempt) const;
  QCoro::Task<SelectionOutcome> fencedSend(AttemptPtr attempt);
  SelectionOutcome unknown(const AttemptPtr& attempt, QString detail);
  void finish(const AttemptPtr& attempt);
  QCoro::Task<> runSideEffects(QString group, QString proxy, bool user);

  LineSelectionSession* session_;
  LineSelectionPorts ports_;
  std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
  QHash<QString, AttemptPtr> inFlight_;
  SessionToken lastToken_;
  bool tokenSeen_ = false;
  QString epoch_;
  int unknownReached_ = 0;
  int unknownNotReached_ = 0;
};

}  // namespace quorvex
