/*
 * Sends a proxy choice for a group to the core, reads the answer and turns it into an outcome.
 * Both entry points register an Attempt in inFlight_ and hand it to fencedSend, which retries
 * while the session changes or the core answers stale. After each suspension the code first tests
 * life, because the service may be gone, and then owner(), because a newer attempt may have
 * replaced this one. Attempts of different groups share epoch_ and lastToken_, so what one learns
 * about the core serves the next.
 */
#include "lines/line_selection.h"

#include "core/core_action.h"
#include "core/core_calls.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "lines/line_selection_session.h"
#include "models/core_params.h"

namespace quorvex {

namespace {

const QString kTag = QStringLiteral("[line-select] ");
// Marks the core's structured answers; a non-empty text without it is read as a plain error.
const QString kPrefix = QStringLiteral("@select:v1:");

void logLine(const QString& text, LogLevel level = LogLevel::info) { appLog(kTag + text, level); }

}  // namespace

// The order of the tests matters: exact and prefixed known answers come first, then anything else
// under the prefix, then plain errors. For example "@select:v1:stale:epoch=7" gives stale with
// epoch "7", while "@select:v1:foo" falls through to unknown with a malformed-sentinel detail.
CoreSelectReply readCoreSelectReply(const std::optional<QString>& reply) {
  if (!reply) return {SelectReplyKind::unknown, std::nullopt, QStringLiteral("no-reply")};
  const QString& r = *reply;
  // An empty text is an acceptance that brings no epoch, so the caller keeps the one it has.
  if (r.isEmpty()) return {SelectReplyKind::accepted, std::nullopt, std::nullopt};
  const QString accepted = kPrefix + QStringLiteral("accepted:epoch=");
  const QString stale = kPrefix + QStringLiteral("stale:epoch=");
  for (const auto& [prefix, kind] : {std::pair{accepted, SelectReplyKind::accepted}, std::pair{stale, SelectReplyKind::stale}})
    if (r.startsWith(prefix)) {
      const QString epoch = r.mid(prefix.size());
      if (epoch.isEmpty()) return {SelectReplyKind::unknown, std::nullopt, QStringLiteral("empty-epoch")};
      return {kind, epoch, std::nullopt};
    }
  if (r == kPrefix + QStringLiteral("superseded")) return {SelectReplyKind::superseded, std::nullopt, std::nullopt};
  // Read as unknown and not as rejected, so userSelect does not undo the stored choice for it.
  if (r == kPrefix + QStringLiteral("rejected:bad-fence"))
    return {SelectReplyKind::unknown, std::nullopt, QStringLiteral("bad-fence")};
  if (r == kPrefix + QStringLiteral("rejected:not-found") || r == kPrefix + QStringLiteral("rejected:not-selectable") ||
      r == kPrefix + QStringLiteral("rejected:bad-adapter") || r.startsWith(kPrefix + QStringLiteral("rejected:set-failed:")))
    return {SelectReplyKind::rejected, std::nullopt, r};
  if (r.startsWith(kPrefix))
    return {SelectReplyKind::unknown, std::nullopt, QStringLiteral("malformed-sentinel:") + r.left(200)};
  // A plain error of the core.
  return {SelectReplyKind::rejected, std::nullopt, r.left(200)};
}

QCoro::Task<FencedSend> sendFencedChangeProxy(std::weak_ptr<CoreConnection> link, QString group, QString proxy,
                                              Json fence, SessionToken token, std::function<bool()> guard,
                                              std::chrono::milliseconds timeout) {
  // Shared with the onPass callback, so the flag stays valid wherever that callback is held and
  // can still be read after the call has thrown.
  auto reached = std::make_shared<bool>(false);
  try {
    ChangeProxyParams params{group, proxy, fence};
    CoreInvokeOptions options;
    options.timeout = timeout;
    options.expectedSessionToken = token;
    options.guard = std::move(guard);
    options.onPass = [reached] { *reached = true; };
    QCoro::Task<std::optional<CoreAnswer>> asking =
        invokeCoreAction(link, CoreAction::changeProxy, Json(params.toJson().dump()), std::move(options));
    const std::optional<CoreAnswer> answer = co_await std::move(asking);
    if (!answer) co_return FencedSend{*reached, std::nullopt};
    // An answer that is not a string becomes an empty text, which readCoreSelectReply takes as
    // accepted. That differs from no answer at all, which leaves the reply unset and reads as
    // unknown.
    const Json data = answerData(answer);
    co_return FencedSend{*reached, data.is_string() ? std::optional<QString>(QString::fromStdString(data.get<std::string>()))
                                                    : std::optional<QString>(QString())};
  } catch (const HandoffOwnerLostException&) {
    // Both handoff exceptions must pass through unchanged: fencedSend ends the attempt as
    // cancelled on the first and starts another round on the second.
    throw;
  } catch (const HandoffNotSentException&) {
    throw;
  } catch (...) {
    logLine(QStringLiteral("changeProxyFenced failed group=%1 proxy=%2 reached=%3: %4")
                .arg(group, proxy, *reached ? "true" : "false", describeException(std::current_exception())),
            LogLevel::error);
  }
  co_return FencedSend{*reached, std::nullopt};
}

LineSelectionService::LineSelectionService(LineSelectionSession& session, LineSelectionPorts ports)
    : session_(&session), ports_(std::move(ports)) {}

LineSelectionService::~LineSelectionService() { *life_ = false; }

// A missing port and a throwing one both give no ticket, which the two select methods treat as
// cancelled.
std::optional<SelectionTicket> LineSelectionService::captureSelectionTicket() const {
  try {
    return ports_.captureTicket ? ports_.captureTicket() : std::nullopt;
  } catch (...) {
    logLine(QStringLiteral("capture-ticket failed: ") + describeException(std::current_exception()));
    return std::nullopt;
  }
}

// Fails closed: without the port, or when it throws, the ticket counts as invalid and the attempt
// loses ownership.
bool LineSelectionService::isSelectionTicketValid(const SelectionTicket& ticket) const {
  try {
    return ports_.ticketValid && ports_.ticketValid(ticket);
  } catch (...) {
    return false;
  }
}

// Ownership is the identity of the pointer in inFlight_, so inserting another attempt for the
// group, even with the same target, ends it at once. A group without an entry yields a null
// pointer, which matches no attempt.
bool LineSelectionService::owner(const AttemptPtr& attempt) const {
  if (attempt->finished || inFlight_.value(attempt->group) != attempt) return false;
  if (!isSelectionTicketValid(attempt->ticket)) return false;
  return !attempt->stillWanted || attempt->stillWanted();
}

bool LineSelectionService::userSelectionInFlight(const QString& group) const {
  const AttemptPtr attempt = inFlight_.value(group);
  return attempt && attempt->user && !attempt->finished;
}

// Running attempts keep themselves alive through their own pointers and notice the loss at their
// next owner() check. Clearing tokenSeen_ makes the next send start without an epoch even if the
// session token is the same.
void LineSelectionService::resetForSignOut() {
  inFlight_.clear();
  lastToken_.reset();
  tokenSeen_ = false;
  epoch_.clear();
}

// The second flag returned is assumed, taken from unknownReached and not from reached. An attempt
// whose first round got a stale answer and whose second never passed the checks has reached true
// but assumed false.
SelectionOutcome LineSelectionService::unknown(const AttemptPtr& attempt, QString detail) {
  (attempt->unknownReached ? unknownReached_ : unknownNotReached_) += 1;
  logLine(QStringLiteral("unknown group=%1 seq=%2 reason=%3 unknown_reached=%4 unknown_not_reached=%5")
              .arg(attempt->group)
              .arg(attempt->seq)
              .arg(detail)
              .arg(unknownReached_)
              .arg(unknownNotReached_));
  return {AutomaticSelectOutcome::unknown, attempt->reached, attempt->unknownReached, detail};
}

// The entry is removed only if it is still this attempt; otherwise an older attempt ending late
// would take ownership away from the newer one.
void LineSelectionService::finish(const AttemptPtr& attempt) {
  attempt->finished = true;
  if (inFlight_.value(attempt->group) == attempt) inFlight_.remove(attempt->group);
}

// Takes the pointer by value so the attempt outlives each suspension. Every round draws a new
// sequence number and reads the session token again; the loop ends on a final answer, on lost
// ownership or after kRounds.
QCoro::Task<SelectionOutcome> LineSelectionService::fencedSend(AttemptPtr attempt) {
  std::weak_ptr<bool> life = life_;
  for (int round = 0; round < kRounds; ++round) {
    if (!owner(attempt)) co_return SelectionOutcome{AutomaticSelectOutcome::cancelled, attempt->reached};
    const SessionToken token = ports_.sessionToken ? ports_.sessionToken() : SessionToken();
    if (!token) co_return unknown(attempt, QStringLiteral("no-connection"));
    // An epoch is meaningful only within the session that reported it, so it is dropped before the
    // fence is built.
    if (!tokenSeen_ || token != lastToken_) {
      // A new core session knows no epoch yet.
      lastToken_ = token;
      tokenSeen_ = true;
      epoch_.clear();
    }
    attempt->seq = session_->nextSeq();
    Json fence = Json::object();
    fence["v"] = 1;
    fence["sid"] = session_->sid().toStdString();
    fence["seq"] = attempt->seq;
    fence["epoch"] = epoch_.toStdString();
    FencedSend sent;
    try {
      // The guard tests life before owner(), since owner() reads members of a service that may
      // have been destroyed while the call was waiting.
      QCoro::Task<FencedSend> sending =
          ports_.sendFenced(attempt->group, attempt->target, fence, token, [this, attempt, life] {
            return !life.expired() && owner(attempt);
          }, attempt->user ? kUserTimeout : kAutomaticTimeout);
      sent = co_await std::move(sending);
    } catch (const HandoffOwnerLostException& error) {
      if (life.expired()) co_return SelectionOutcome{};
      logLine(QStringLiteral("not-sent owner group=%1 seq=%2: %3").arg(attempt->group).arg(attempt->seq).arg(error.what()));
      co_return SelectionOutcome{AutomaticSelectOutcome::cancelled, attempt->reached};
    } catch (const HandoffNotSentException& error) {
      if (life.expired()) co_return SelectionOutcome{};
      logLine(QStringLiteral("not-sent connection group=%1 seq=%2: %3").arg(attempt->group).arg(attempt->seq).arg(error.what()));
      // Nothing was written to the core, so repeating is harmless; the next round picks up the
      // current token and uses a new sequence number.
      continue;
    }
    if (life.expired()) co_return SelectionOutcome{};
    // Stays true over later rounds, so the outcome reports whether any round got through.
    if (sent.reached) attempt->reached = true;
    if (!owner(attempt)) co_return SelectionOutcome{AutomaticSelectOutcome::cancelled, attempt->reached};
    const SessionToken now = ports_.sessionToken ? ports_.sessionToken() : SessionToken();
    // The session changed during the call, so the answer describes a core that is no longer in
    // use. It is dropped with its epoch and the choice is sent again to the new session.
    if (now != token) continue;
    if (!sent.reached) co_return unknown(attempt, QStringLiteral("not-reached"));
    const CoreSelectReply reply = readCoreSelectReply(sent.reply);
    logLine(QStringLiteral("reply group=%1 proxy=%2 seq=%3 outcome=%4 detail=%5")
                .arg(attempt->group, attempt->target)
                .arg(attempt->seq)
                .arg(memberName(reply.outcome), reply.detail.value_or(QString())));
    // Stored before the switch because a stale answer relies on it: with epoch_ "4" and a reply of
    // "stale:epoch=5", the next round sends epoch "5".
    if (reply.epoch && token == lastToken_) epoch_ = *reply.epoch;
    switch (reply.outcome) {
      case SelectReplyKind::accepted:
        co_return SelectionOutcome{AutomaticSelectOutcome::confirmed, attempt->reached};
      case SelectReplyKind::rejected:
        co_return SelectionOutcome{AutomaticSelectOutcome::rejected, attempt->reached, false, reply.detail};
      case SelectReplyKind::superseded:
        co_return SelectionOutcome{AutomaticSelectOutcome::superseded, attempt->reached};
      case SelectReplyKind::unknown:
        // Must be set before unknown() runs, which reads it to pick the counter and to fill
        // assumed.
        attempt->unknownReached = true;
        co_return unknown(attempt, reply.detail.value_or(QStringLiteral("unknown")));
      case SelectReplyKind::stale:
        if (!owner(attempt)) co_return SelectionOutcome{AutomaticSelectOutcome::cancelled, attempt->reached};
        continue;
    }
  }
  // Reached when each of the rounds ended in a stale answer or a session change.
  co_return unknown(attempt, QStringLiteral("redirect-limit"));
}

// A failure here is logged and swallowed, so it cannot turn a confirmed switch into a failed one.
QCoro::Task<> LineSelectionService::runSideEffects(QString group, QString proxy, bool user) {
  if (!ports_.sideEffects) co_return;
  std::weak_ptr<bool> life = life_;
  try {
    co_await ports_.sideEffects(group, proxy, user);
  } catch (...) {
    if (!life.expired())
      logLine(QStringLiteral("side effects failed group=%1: %2").arg(group, describeException(std::current_exception())));
  }
}

// Unlike userSelect, this neither stores the choice nor notifies; the caller learns everything
// from the result.
QCoro::Task<SelectOutcome> LineSelectionService::automaticSelect(QString group, QString proxy,
                                                                 std::function<bool()> stillWanted) {
  std::weak_ptr<bool> life = life_;
  const std::optional<SelectionTicket> ticket = captureSelectionTicket();
  // These checks come before the insert below, so a call that is refused here does not displace an
  // attempt already running for the group.
  if (!ticket || !isSelectionTicketValid(*ticket) || (stillWanted && !stillWanted())) co_return SelectOutcome::cancelled;
  if (!ports_.sessionToken || !ports_.sessionToken()) co_return SelectOutcome::noConnection;
  auto attempt = std::make_shared<Attempt>();
  attempt->group = group;
  attempt->target = proxy;
  attempt->ticket = *ticket;
  attempt->stillWanted = std::move(stillWanted);
  inFlight_.insert(group, attempt);
  SelectOutcome result = SelectOutcome::cancelled;
  bool failed = false;
  try {
    const SelectionOutcome out = co_await fencedSend(attempt);
    if (life.expired()) co_return SelectOutcome::cancelled;
    // Even a confirmed answer ends as cancelled once ownership is lost, and the side effects are
    // left to the attempt that took over.
    if (!owner(attempt)) {
      result = SelectOutcome::cancelled;
    } else {
      // Side effects run also for an assumed switch, because the core received the request and may
      // have acted on it.
      if (out.kind == AutomaticSelectOutcome::confirmed || (out.kind == AutomaticSelectOutcome::unknown && out.assumed))
        co_await runSideEffects(group, proxy, false);
      if (life.expired()) co_return SelectOutcome::cancelled;
      switch (out.kind) {
        case AutomaticSelectOutcome::confirmed: result = SelectOutcome::switched; break;
        case AutomaticSelectOutcome::rejected: result = SelectOutcome::rejected; break;
        case AutomaticSelectOutcome::unknown: result = out.assumed ? SelectOutcome::assumedSwitched : SelectOutcome::notSent; break;
        case AutomaticSelectOutcome::cancelled: result = SelectOutcome::cancelled; break;
        case AutomaticSelectOutcome::superseded: result = SelectOutcome::superseded; break;
      }
    }
  } catch (...) {
    if (life.expired()) co_return SelectOutcome::cancelled;
    logLine(QStringLiteral("automatic-select failed group=%1 proxy=%2: %3")
                .arg(group, proxy, describeException(std::current_exception())));
    failed = true;
  }
  // Handled after the catch block because C++ does not allow co_await inside a handler.
  if (failed) {
    if (owner(attempt)) {
      unknown(attempt, QStringLiteral("exception"));
      if (attempt->unknownReached) {
        co_await runSideEffects(group, proxy, false);
        if (life.expired()) co_return SelectOutcome::assumedSwitched;
        result = SelectOutcome::assumedSwitched;
      } else {
        result = SelectOutcome::notSent;
      }
    } else {
      result = SelectOutcome::cancelled;
    }
  }
  finish(attempt);
  co_return result;
}

// Stores the choice before sending it and puts the earlier one back if the core rejects it. An
// expectedTicket that differs from the current one cancels the call before anything is stored.
QCoro::Task<SelectionOutcome> LineSelectionService::userSelect(QString group, QString proxy, bool notify,
                                                               std::optional<SelectionTicket> expectedTicket) {
  std::weak_ptr<bool> life = life_;
  const std::optional<SelectionTicket> ticket = captureSelectionTicket();
  if (!ticket || !isSelectionTicketValid(*ticket) || (expectedTicket && !(*expectedTicket == *ticket))) {
    logLine(QStringLiteral("cancelled invalid ticket group=%1").arg(group));
    co_return SelectionOutcome{AutomaticSelectOutcome::cancelled, false};
  }
  // Read before the new choice is written, as it is the value to go back to. With A stored,
  // picking B and then C while B is still running finds B stored; B equals the running target, so
  // C inherits A as its previous.
  std::optional<QString> previous = ports_.persistedSelection ? ports_.persistedSelection(group) : std::nullopt;
  // A quick second choice still reverts to the choice before both.
  if (const AttemptPtr running = inFlight_.value(group);
      running && owner(running) && running->user && running->ticket == *ticket && previous == running->target)
    previous = running->previous;
  auto attempt = std::make_shared<Attempt>();
  attempt->group = group;
  attempt->target = proxy;
  attempt->previous = previous;
  attempt->ticket = *ticket;
  attempt->user = true;
  // Registered before the first suspension, so a further choice made while this one is being
  // stored already finds it.
  inFlight_.insert(group, attempt);
  SelectionOutcome result;
  bool failed = false;
  QString failure;
  std::optional<QString> chosen;
  // An empty proxy means no selection: the stored entry is removed, while the empty name is still
  // sent to the core.
  if (!proxy.isEmpty()) chosen = proxy;
  try {
    if (ports_.persistSelection) {
      QCoro::Task<> persisting = ports_.persistSelection(group, chosen);
      co_await std::move(persisting);
    }
    if (life.expired()) co_return SelectionOutcome{};
    // If storing threw, this is not reached and the core is not asked. If a newer attempt took
    // over during the write, the first check in fencedSend cancels this one unsent.
    result = co_await fencedSend(attempt);
    if (life.expired()) co_return SelectionOutcome{};
    // The stored choice is left alone here, since it may already belong to the newer attempt.
    if (!owner(attempt)) {
      result = SelectionOutcome{AutomaticSelectOutcome::cancelled, attempt->reached};
    } else {
      switch (result.kind) {
        case AutomaticSelectOutcome::confirmed: {
          co_await runSideEffects(group, proxy, true);
          if (life.expired()) co_return result;
          if (ports_.scheduleGroupsRefresh) {
            // Caught separately, because the outer handler would report the confirmed switch as
            // unknown.
            try {
              // Copied so the callback needs neither the attempt nor this coroutine, which may
              // both be gone when it is called.
              const SelectionTicket held = attempt->ticket;
              ports_.scheduleGroupsRefresh([this, life, held] { return !life.expired() && isSelectionTicketValid(held); });
            } catch (...) {
              logLine(QStringLiteral("refresh scheduling failed group=%1: %2")
                          .arg(group, describeException(std::current_exception())));
            }
          }
          break;
        }
        case AutomaticSelectOutcome::rejected: {
          // The store is read again because it can change during the send. With previous A and
          // chosen B, a stored B is set back to A, but a stored C stays.
          const std::optional<QString> now = ports_.persistedSelection ? ports_.persistedSelection(group) : std::nullopt;
          // Someone else's later change is not undone.
          if (now == chosen && ports_.persistSelection) {
            QCoro::Task<> reverting = ports_.persistSelection(group, previous);
            co_await std::move(reverting);
            if (life.expired()) co_return result;
          }
          if (notify && ports_.notify) ports_.notify(localizedMessage(QStringLiteral("The switch failed; the choice was undone"), QStringLiteral("lineSwitchReverted")));
          break;
        }
        // The stored choice is kept, because the core may have switched; only a clear rejection
        // undoes it.
        case AutomaticSelectOutcome::unknown:
          if (result.assumed) co_await runSideEffects(group, proxy, true);
          if (life.expired()) co_return result;
          if (notify && ports_.notify) ports_.notify(localizedMessage(QStringLiteral("The core did not confirm the line switch"), QStringLiteral("lineSwitchUnconfirmed")));
          break;
        case AutomaticSelectOutcome::cancelled:
        case AutomaticSelectOutcome::superseded:
          break;
      }
    }
  } catch (...) {
    if (life.expired()) co_return SelectionOutcome{};
    failure = describeException(std::current_exception());
    logLine(QStringLiteral("user-select failed group=%1 proxy=%2: %3").arg(group, proxy, failure));
    failed = true;
  }
  if (failed) {
    // An exception counts as unknown and not as rejected, so the stored choice is not reverted.
    if (owner(attempt)) {
      unknown(attempt, QStringLiteral("exception"));
      if (notify && ports_.notify) ports_.notify(localizedMessage(QStringLiteral("The core did not confirm the line switch"), QStringLiteral("lineSwitchUnconfirmed")));
      result = SelectionOutcome{AutomaticSelectOutcome::unknown, attempt->reached, false, failure};
    } else {
      result = SelectionOutcome{AutomaticSelectOutcome::cancelled, attempt->reached};
    }
  }
  // The early returns after the service is gone skip this, as it would touch inFlight_.
  finish(attempt);
  co_return result;
}

}  // namespace quorvex
