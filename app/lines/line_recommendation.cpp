/*
 * Keeps the lasting record of line prompts, carries out a suggested line switch, and decides when
 * the user is offered one. A request gets a serial and waits in pending_ until evaluate() finds
 * the proxy running, the account usable, the app able to show a dialog and the network quiet;
 * prompt() then checks the cooldowns, picks a candidate and acts on the answer. An accepted offer
 * goes to the switch coordinator, which rechecks its selection ticket around the core call and
 * writes to the state that the cooldowns read. Both coordinators suspend in coroutines, so after a
 * wait they test life_ before touching members, and generation_ tells a prompt that its dialog was
 * closed from here. start() must come before a request, since offers are ignored until then.
 */
#include "lines/line_recommendation.h"

#include <algorithm>

#include "foundation/async/clock.h"
#include "foundation/async/failure.h"
#include "foundation/async/shared_task.h"
#include "foundation/json/enum_desc.h"
#include "foundation/json/json.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"

namespace quorvex {

namespace {

constexpr qint64 kDayMs = 24LL * 3600 * 1000;
constexpr qint64 kDismissMs = 7 * kDayMs;
// 30 days are 2,592,000,000 ms, more than a 32-bit int holds, so the day constant these products
// build on has to stay 64-bit.
constexpr qint64 kSwitchedAwayMs = 30 * kDayMs;
constexpr qint64 kFreshMs = 600000;
constexpr int kDeadCacheCap = 120;

// Accepts a whole number, a fraction cut toward zero (1.9 gives 1) or a trimmed decimal string ("
// 42 " gives 42). Text such as "1.5" fails the conversion and gives none, as do the other JSON
// types.
std::optional<qint64> readWhole(const Json& value) {
  if (value.is_number_integer()) return value.get<qint64>();
  if (value.is_number_float()) return qint64(value.get<double>());
  if (value.is_string()) {
    bool ok = false;
    const qint64 v = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
    if (ok) return v;
  }
  return std::nullopt;
}

// Turns a JSON object of line id to expiry time into a map, dropping bad entries one by one so
// that a single broken one does not cost the rest.
QHash<qint64, qint64> readMap(const Json& object, qint64 nowMs) {
  QHash<qint64, qint64> out;
  if (!object.is_object()) return out;
  for (auto it = object.begin(); it != object.end(); ++it) {
    bool ok = false;
    const qint64 id = QString::fromStdString(it.key()).trimmed().toLongLong(&ok);
    const std::optional<qint64> until = readWhole(it.value());
    // Ids start at 1, and an expiry equal to nowMs counts as over. With nowMs 1000, an entry "3":
    // 1000 goes and "3": 1001 stays.
    if (!ok || id < 1 || !until || *until <= nowMs) continue;
    out.insert(id, *until);
  }
  capLatest(out);
  return out;
}

// JSON keys must be strings, so the ids are written as decimal text, the form readMap parses back.
Json writeMap(const QHash<qint64, qint64>& map) {
  Json out = Json::object();
  for (auto it = map.cbegin(); it != map.cend(); ++it) out[std::to_string(it.key())] = it.value();
  return out;
}

}  // namespace

// Sorts by time and then by id, both descending, so on equal times the larger id stays. With cap
// 2, the entries 3:500, 5:900 and 9:500 shrink to 5 and 9. A map within the cap is left untouched.
void capLatest(QHash<qint64, qint64>& map, qsizetype cap) {
  if (map.size() <= cap) return;
  QList<std::pair<qint64, qint64>> entries;
  for (auto it = map.cbegin(); it != map.cend(); ++it) entries.append({it.value(), it.key()});
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a > b; });
  map.clear();
  for (qsizetype i = 0; i < cap; ++i) map.insert(entries.at(i).second, entries.at(i).first);
}

LineRecommendationState readLineRecommendationState(const QString& text, qint64 nowMs) {
  LineRecommendationState state;
  try {
    if (text.trimmed().isEmpty()) return state;
    // With exceptions turned off, malformed text yields a discarded value, which is not an object
    // and so ends in the empty state below.
    const Json doc = Json::parse(text.toStdString(), nullptr, false);
    if (!doc.is_object()) return state;
    if (doc.contains("line_dismiss_until")) state.lineDismissUntil = readMap(doc["line_dismiss_until"], nowMs);
    if (doc.contains("switched_away_until")) state.switchedAwayUntil = readMap(doc["switched_away_until"], nowMs);
    if (doc.contains("global_prompted_at")) state.globalPromptedAt = readWhole(doc["global_prompted_at"]);
  } catch (...) {
    // Returns a fresh state, not the one being filled, so a failure halfway cannot leave one map
    // loaded and the other missing.
    return {};
  }
  return state;
}

QString writeLineRecommendationState(const LineRecommendationState& state) {
  Json doc = Json::object();
  doc["line_dismiss_until"] = writeMap(state.lineDismissUntil);
  doc["switched_away_until"] = writeMap(state.switchedAwayUntil);
  // The key is left out when no prompt has been recorded, and the reader then gives none again.
  // Writing 0 instead would read back as a real time.
  if (state.globalPromptedAt) doc["global_prompted_at"] = *state.globalPromptedAt;
  return QString::fromStdString(doc.dump());
}

// ---- the recommended switch -------------------------------------------------

LineSwitchCoordinator::LineSwitchCoordinator(Clock& clock, LineSwitchPorts ports)
    : clock_(&clock), ports_(std::move(ports)) {}
LineSwitchCoordinator::~LineSwitchCoordinator() = default;

void LineSwitchCoordinator::log(const QString& event, const QString& switchFields, const QString& fields) {
  try {
    appLog(QStringLiteral("[line-switch] ") + event + QLatin1Char(' ') + switchFields +
           (fields.isEmpty() ? QString() : QLatin1Char(' ') + fields));
  } catch (...) {
    appLog(QStringLiteral("[line-recommendation] step failed: ") + describeException(std::current_exception()), LogLevel::warning);
  }
}

// A missing port, an absent ticket and an exception all count as "changed", so doubt cancels the
// switch instead of overriding a newer selection.
bool LineSwitchCoordinator::ticketCurrent(const SelectionTicket& ticket, const QString& switchFields) {
  try {
    const std::optional<SelectionTicket> now = ports_.captureTicket ? ports_.captureTicket() : std::nullopt;
    return now && *now == ticket;
  } catch (...) {
    log(QStringLiteral("switch_ticket_check_failed"), switchFields,
        QStringLiteral("error=") + describeException(std::current_exception()));
    return false;
  }
}

QCoro::Task<LineSwitchResult> LineSwitchCoordinator::switchToRecommended(QString group, qint64 fromLineId,
                                                                         qint64 toLineId, QString toProxy) {
  // One switch at a time: a second call gets a notice and an error at once and neither queues nor
  // touches the running one.
  if (inProgress_) {
    if (ports_.notify) ports_.notify(localizedMessage(QStringLiteral("Switching lines, please wait"), QStringLiteral("lineRecSwitching")));
    co_return LineSwitchResult{false, false, QStringLiteral("switch_in_progress")};
  }
  // The coordinator can be destroyed while the switch is suspended. The weak pointer lives in the
  // coroutine frame, so it can still be asked afterwards whether inProgress_ exists.
  std::weak_ptr<bool> life = life_;
  inProgress_ = true;
  LineSwitchResult result;
  try {
    QCoro::Task<LineSwitchResult> running = run(group, fromLineId, toLineId, toProxy);
    result = co_await std::move(running);
  } catch (...) {
    // The flag has to fall on the exception path too, or later switches would be refused as in
    // progress.
    if (!life.expired()) inProgress_ = false;
    throw;
  }
  if (!life.expired()) inProgress_ = false;
  co_return result;
}

// Does the switch under one ticket: read the state, select, record the outcome, notify. The ticket
// is compared again after the steps during which another selection may have come in, and a
// mismatch ends the run as cancelled without a notice.
QCoro::Task<LineSwitchResult> LineSwitchCoordinator::run(QString group, qint64 fromLineId, qint64 toLineId,
                                                         QString toProxy) {
  std::weak_ptr<bool> life = life_;
  const QString fields = QStringLiteral("from_line_id=%1 to_line_id=%2 group=%3").arg(fromLineId).arg(toLineId).arg(group);
  const std::optional<SelectionTicket> ticket = ports_.captureTicket ? ports_.captureTicket() : std::nullopt;
  if (!ticket) {
    log(QStringLiteral("switch_cancelled"), fields, QStringLiteral("reason=invalid_ticket"));
    co_return LineSwitchResult{false, false, QStringLiteral("invalid_select_ticket")};
  }
  std::optional<LineRecommendationState> state;
  SelectionOutcome outcome;
  try {
    // The state is read before the selection, so a read that throws ends the run while the core is
    // still untouched.
    state = readLineRecommendationState(ports_.state.read ? ports_.state.read() : QString(), clock_->nowMs());
    if (!ticketCurrent(*ticket, fields)) {
      log(QStringLiteral("switch_cancelled"), fields, QStringLiteral("reason=ticket_changed"));
      co_return LineSwitchResult{false, false, QStringLiteral("cancelled")};
    }
    if (ports_.select) {
      QCoro::Task<SelectionOutcome> selecting = ports_.select(group, toProxy, *ticket);
      outcome = co_await std::move(selecting);
    }
    // This test comes first because ticketCurrent() and log() belong to the object that may be
    // gone. The result still reports whether the core was reached.
    if (life.expired()) co_return LineSwitchResult{outcome.reached, false, QStringLiteral("cancelled")};
    if (!ticketCurrent(*ticket, fields)) {
      log(QStringLiteral("switch_cancelled"), fields, QStringLiteral("reason=ticket_changed"));
      co_return LineSwitchResult{outcome.reached, false, QStringLiteral("cancelled")};
    }
    const bool confirmed = outcome.kind == AutomaticSelectOutcome::confirmed;
    // Reaching the core uses up the daily prompt even if the switch was not confirmed. Only a
    // confirmed switch marks the old line as left, which keeps pickCandidate from offering it for
    // 30 days.
    if (outcome.reached) {
      try {
        const qint64 now = clock_->nowMs();
        // Ids below 1 are not stored, as readMap would drop them on the next load anyway.
        if (confirmed && fromLineId > 0) {
          state->switchedAwayUntil.insert(fromLineId, now + kSwitchedAwayMs);
          capLatest(state->switchedAwayUntil);
        }
        state->globalPromptedAt = now;
        if (ports_.state.write) ports_.state.write(writeLineRecommendationState(*state));
      } catch (...) {
        log(QStringLiteral("switch_state_save_failed"), fields,
            QStringLiteral("error=") + describeException(std::current_exception()));
      }
    }
    if (!ticketCurrent(*ticket, fields)) co_return LineSwitchResult{outcome.reached, false, QStringLiteral("cancelled")};
    std::optional<QString> notice;
    switch (outcome.kind) {
      case AutomaticSelectOutcome::confirmed:
        notice = localizedMessage(QStringLiteral("Switched to the suggested line; you can switch back on the Proxies page or in the group's routing settings"), QStringLiteral("lineRecSwitched"));
        break;
      case AutomaticSelectOutcome::unknown: notice = localizedMessage(QStringLiteral("The core did not confirm the line switch"), QStringLiteral("lineSwitchUnconfirmed")); break;
      case AutomaticSelectOutcome::rejected:
        notice = localizedMessage(QStringLiteral("The switch failed; choose a line later on the Proxies page or in the group's routing settings"), QStringLiteral("lineRecSwitchFailed"));
        break;
      // A cancelled or superseded selection stays silent, as no failure of the line stands behind
      // it.
      case AutomaticSelectOutcome::cancelled:
      case AutomaticSelectOutcome::superseded: break;
    }
    if (notice && ports_.notify) {
      try {
        ports_.notify(*notice);
      } catch (...) {
        log(QStringLiteral("switch_notice_failed"), fields,
            QStringLiteral("error=") + describeException(std::current_exception()));
      }
    }
    const QString kind = memberName(outcome.kind);
    log(QStringLiteral("switch_") + kind, fields,
        QStringLiteral("attempted=%1 error=%2").arg(outcome.reached ? "true" : "false", outcome.detail.value_or("null")));
    std::optional<QString> error = outcome.detail;
    // An unconfirmed result always carries an error: the core's detail if there is one, else the
    // name of the outcome. A confirmed one may still carry a detail, so callers should test
    // switched, not error.
    if (!error && !confirmed) error = kind;
    co_return LineSwitchResult{outcome.reached, confirmed, error};
  } catch (...) {
    const QString error = describeException(std::current_exception());
    if (life.expired()) co_return LineSwitchResult{false, false, error};
    log(QStringLiteral("switch_failed"), fields, QStringLiteral("error=") + error);
    // state is still empty if reading it was what threw, so it is tested before the dereference.
    if (ticketCurrent(*ticket, fields) && state && outcome.reached) {
      state->globalPromptedAt = clock_->nowMs();
      if (ports_.state.write) ports_.state.write(writeLineRecommendationState(*state));
    }
    if (ticketCurrent(*ticket, fields) && ports_.notify)
      ports_.notify(localizedMessage(QStringLiteral("The switch failed; choose a line later on the Proxies page or in the group's routing settings"), QStringLiteral("lineRecSwitchFailed")));
    co_return LineSwitchResult{outcome.reached, false, error};
  }
}

// ---- the prompts --------------------------------------------------------------

LineRecommendationCoordinator::LineRecommendationCoordinator(Clock& clock, LineSwitchCoordinator& switcher,
                                                             LineRecommendationPorts ports)
    : clock_(&clock), switcher_(&switcher), ports_(std::move(ports)) {}

// Defined here because the header only forward-declares Timer, and destroying retry_ needs the
// complete type. Destruction also expires the weak pointers that a suspended prompt holds.
LineRecommendationCoordinator::~LineRecommendationCoordinator() = default;

void LineRecommendationCoordinator::log(const QString& event, const QString& fields) const {
  try {
    appLog(QStringLiteral("[line-recommendation] ") + event + (fields.isEmpty() ? QString() : QLatin1Char(' ') + fields));
  } catch (...) {
    appLog(QStringLiteral("[line-recommendation] step failed: ") + describeException(std::current_exception()), LogLevel::warning);
  }
}

LineRecommendationState LineRecommendationCoordinator::loadState() const {
  return readLineRecommendationState(ports_.state.read ? ports_.state.read() : QString(), clock_->nowMs());
}

// A failed write does not stop the prompt flow; the cooldown is then just not remembered by the
// store.
void LineRecommendationCoordinator::saveState(const LineRecommendationState& state) const {
  try {
    if (ports_.state.write) ports_.state.write(writeLineRecommendationState(state));
  } catch (...) {
    appLog(QStringLiteral("[line-recommendation] step failed: ") + describeException(std::current_exception()), LogLevel::warning);
  }
}

void LineRecommendationCoordinator::start() {
  if (started_) return;
  started_ = true;
}

// Forgets what belongs to the session: the waiting request, its retry, the dead lines and the
// session dismissals. The stored cooldowns and a running quiet period stay.
void LineRecommendationCoordinator::stop() {
  started_ = false;
  retry_.reset();
  pending_.reset();
  deadAt_.clear();
  sessionDismissed_.clear();
  closeOpenPrompt();
}

void LineRecommendationCoordinator::requestRecommendation(PendingRecommendation recommendation) {
  try {
    // The serial tells two requests for the same line apart, so a prompt that finishes late can
    // see whether pending_ is still its own.
    recommendation.serial = ++nextSerial_;
    offer(std::move(recommendation));
  } catch (...) {
    appLog(QStringLiteral("[line-recommendation] step failed: ") + describeException(std::current_exception()), LogLevel::warning);
  }
}

void LineRecommendationCoordinator::offer(PendingRecommendation recommendation) {
  if (!started_) return;
  if (!ports_.proxyRunning || !ports_.proxyRunning()) {
    log(QStringLiteral("suppressed_vpn_not_started"),
        QStringLiteral("reason=%1 line_id=%2").arg(recommendation.reason).arg(recommendation.lineId));
    return;
  }
  if (const std::optional<QString> block = ports_.accountBlock ? ports_.accountBlock() : std::nullopt) {
    suppress(*block);
    return;
  }
  // A newer request replaces the waiting one; there is no queue.
  pending_ = std::move(recommendation);
  evaluate();
}

// Drops the request instead of delaying it: once the account is usable again, a new request is
// needed before a prompt appears.
void LineRecommendationCoordinator::suppress(const QString& kind) {
  pending_.reset();
  retry_.reset();
  closeOpenPrompt();
  log(QStringLiteral("suppressed_account_unavailable"), QStringLiteral("reason=") + kind);
}

// The flag and the generation change before the port is called, because closing the dialog may
// resume prompt() at once, and it must already see that its generation is over.
void LineRecommendationCoordinator::closeOpenPrompt() {
  if (!dialogOpen_) return;
  dialogOpen_ = false;
  ++generation_;
  if (ports_.closePrompt) ports_.closePrompt();
}

void LineRecommendationCoordinator::accountChanged() {
  if (!started_) return;
  if (const std::optional<QString> block = ports_.accountBlock ? ports_.accountBlock() : std::nullopt) suppress(*block);
}

// Remembers a failed candidate so that pickCandidate passes it over for 24 hours. Marking the same
// proxy again restarts that time.
void LineRecommendationCoordinator::markCandidateDead(qint64 lineId, const QString& proxy) {
  if (proxy.isEmpty()) return;
  const qint64 now = clock_->nowMs();
  deadAt_.insert(proxy, now);
  // Expired entries go first, so the sort below is needed only when more than 120 live ones
  // remain; it then keeps the 120 latest.
  deadAt_.removeIf([now](const auto& entry) { return entry.value() < now - kDeadMs; });
  if (deadAt_.size() > kDeadCacheCap) {
    QList<std::pair<qint64, QString>> entries;
    for (auto it = deadAt_.cbegin(); it != deadAt_.cend(); ++it) entries.append({it.value(), it.key()});
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    deadAt_.clear();
    for (int i = 0; i < kDeadCacheCap; ++i) deadAt_.insert(entries.at(i).second, entries.at(i).first);
  }
  log(QStringLiteral("candidate_dead_cached"), QStringLiteral("line_id=%1 proxy=%2").arg(lineId).arg(proxy));
}

bool LineRecommendationCoordinator::deadRecently(const QString& proxy) const {
  const auto found = deadAt_.constFind(proxy);
  return found != deadAt_.cend() && clock_->nowMs() - *found < kDeadMs;
}

// A manual choice in the same group settles the request, so its prompt is withdrawn. Changes
// during a recommended switch are ignored here; prompt() clears the request itself when that
// switch ends.
void LineRecommendationCoordinator::onManualGroupChange(const QString& group, const QString& proxy) {
  if (switcher_->inProgress() || !pending_ || pending_->group != group) return;
  const qint64 lineId = pending_->lineId;
  pending_.reset();
  retry_.reset();
  closeOpenPrompt();
  log(QStringLiteral("dismissed_by_manual_change"), QStringLiteral("group=%1 proxy=%2 line_id=%3").arg(group, proxy).arg(lineId));
}

void LineRecommendationCoordinator::networkQuiet(const QString& reason) {
  const qint64 until = clock_->nowMs() + kQuietMs;
  // The quiet period is only ever extended, never shortened.
  if (!quietUntilMs_ || until > *quietUntilMs_) quietUntilMs_ = until;
  // An open prompt is closed but its request stays in pending_, and the retry offers it again
  // after the quiet period. With no prompt open, no timer is needed here, as evaluate() arms one
  // when it meets the quiet period.
  if (showing_ || dialogOpen_) {
    closeOpenPrompt();
    armRetry(*quietUntilMs_);
  }
  log(QStringLiteral("network_quiet"), QStringLiteral("reason=") + reason);
}

void LineRecommendationCoordinator::onLifecycle(bool resumed) {
  resumed_ = resumed;
  if (!resumed) return;
  // The quiet period must begin before evaluate() runs; in the other order a waiting prompt would
  // pop up the moment the app returns.
  networkQuiet(QStringLiteral("app_resumed"));
  evaluate();
}

// Holds a single timer, so arming again replaces the earlier retry. A time already past gives a
// delay of 0.
void LineRecommendationCoordinator::armRetry(qint64 atMs) {
  retry_ = clock_->createTimer();
  retry_->setCallback([this] { evaluate(); });
  retry_->start(std::chrono::milliseconds(std::max<qint64>(0, atMs - clock_->nowMs())));
}

// The one gate to a prompt, safe to call again at any time: with a prompt showing it only looks
// for an account block, and without a request it does nothing. A stopped proxy drops the request,
// while a hidden app or a missing dialog leaves it waiting for a later call.
void LineRecommendationCoordinator::evaluate() {
  const std::optional<QString> block = ports_.accountBlock ? ports_.accountBlock() : std::nullopt;
  if (showing_) {
    if (block) suppress(*block);
    return;
  }
  if (!pending_) return;
  if (!ports_.proxyRunning || !ports_.proxyRunning()) {
    log(QStringLiteral("pending_dropped_vpn_not_started"), QStringLiteral("line_id=%1").arg(pending_->lineId));
    pending_.reset();
    return;
  }
  if (block) {
    suppress(*block);
    return;
  }
  // Without a dialog to carry it, the recommendation waits.
  if (!ports_.showPrompt || resumed_ == false || (ports_.canShowPrompt && !ports_.canShowPrompt())) return;
  const qint64 now = clock_->nowMs();
  if (quietUntilMs_ && *quietUntilMs_ > now) {
    armRetry(*quietUntilMs_);
    // The seconds are rounded up: with 59,500 ms left, (59,500 + 999) / 1000 logs 60.
    log(QStringLiteral("prompt_delayed_network_quiet"),
        QStringLiteral("line_id=%1 retry_in_sec=%2").arg(pending_->lineId).arg((*quietUntilMs_ - now + 999) / 1000));
    return;
  }
  // Set before the coroutine starts, since its body runs at once up to the first wait and may
  // already clear the flag, for instance on a cooldown. Set afterwards, it would stay true and
  // block later prompts.
  showing_ = true;
  const int generation = ++generation_;
  SharedTask<void>::start(prompt(*pending_, generation));
}

// Picks the member with the lowest fresh delay, leaving out the failing line, the one already
// failed over to, lines without a known id, recently dead ones and those the user was switched
// away from. None is a normal answer: the prompt then points to the line list.
std::optional<std::pair<QString, qint64>> LineRecommendationCoordinator::pickCandidate(
    const PendingRecommendation& p, const LineRecommendationState& state) const {
  const QList<Group> groups = ports_.groups ? ports_.groups() : QList<Group>();
  const Group* group = nullptr;
  for (const Group& g : groups)
    if (g.name == p.group) group = &g;
  if (!group) return std::nullopt;
  const QString url = ports_.realTestUrl ? ports_.realTestUrl(group->testUrl) : group->testUrl.value_or(QString());
  const qint64 now = clock_->nowMs();
  std::optional<std::tuple<int, QString, qint64>> best;
  for (const Proxy& member : group->all) {
    const QString& name = member.name;
    if (!p.lineIdByProxy.contains(name) || name.isEmpty() || name == p.lineProxy || name == p.failedOverTo) continue;
    const qint64 id = p.lineIdByProxy.value(name);
    if (deadRecently(name)) continue;
    if (now < state.switchedAwayUntil.value(id, 0)) continue;
    std::optional<int> delay = ports_.freshDelay ? ports_.freshDelay(url, name) : std::nullopt;
    // Without a positive delay under the group's own test URL, one measured under another URL will
    // do. A line with neither is skipped, not ranked last.
    if (!delay || *delay <= 0) delay = ports_.freshDelayAnyUrl ? ports_.freshDelayAnyUrl(name) : std::nullopt;
    if (!delay || *delay <= 0) continue;
    // Tuples compare by delay, then name, then id, so equal delays give a stable choice: at 80 ms
    // each, "HK-01" wins over "JP-02".
    const std::tuple<int, QString, qint64> entry{*delay, name, id};
    if (!best || entry < *best) best = entry;
  }
  if (!best) return std::nullopt;
  return std::pair{std::get<1>(*best), std::get<2>(*best)};
}

// Runs one prompt from cooldown check to answer. The request is taken by value because pending_
// may be replaced or cleared while the dialog is open.
QCoro::Task<> LineRecommendationCoordinator::prompt(PendingRecommendation p, int generation) {
  std::weak_ptr<bool> life = life_;
  try {
    LineRecommendationState state = loadState();
    if (generation_ != generation || !pending_ || pending_->serial != p.serial) {
      showing_ = false;
      co_return;
    }
    const qint64 now = clock_->nowMs();
    QString cooldown;
    // After a recorded dismissal the 24-hour limit holds back prompts for all lines; from then
    // until day 7 only the dismissed line stays quiet.
    if (sessionDismissed_.contains(p.lineId)) cooldown = QStringLiteral("session_dismissed");
    else if (state.globalPromptedAt && now - *state.globalPromptedAt < kDayMs) cooldown = QStringLiteral("global_24h");
    else if (now < state.lineDismissUntil.value(p.lineId, 0)) cooldown = QStringLiteral("line_7d");
    if (!cooldown.isEmpty()) {
      pending_.reset();
      log(QStringLiteral("prompt_suppressed_cooldown"), QStringLiteral("line_id=%1 reason=%2").arg(p.lineId).arg(cooldown));
      showing_ = false;
      co_return;
    }
    const std::optional<std::pair<QString, qint64>> candidate = pickCandidate(p, state);
    log(QStringLiteral("prompt_show_requested"), QStringLiteral("line_id=%1 reason=%2 has_candidate=%3")
                                                     .arg(p.lineId)
                                                     .arg(p.reason, candidate ? "true" : "false"));
    RecommendationPrompt shown;
    shown.title = localizedMessage(QStringLiteral("Connection problems on this network"), QStringLiteral("lineRecTitle"));
    shown.hasCandidate = candidate.has_value();
    shown.text = candidate ? localizedMessage(QStringLiteral("Connections from this network to this line keep failing. Switching is suggested to:\n\n%1\n\nYou can switch back to the original line on the Proxies page or in the group's routing settings."), QStringLiteral("lineRecWithCandidate")).arg(candidate->first)
                          : localizedMessage(QStringLiteral("Connections from this network to this line keep failing.\n\nTry again later, or choose another line on the Proxies page or in the group's routing settings. You can switch back at any time."), QStringLiteral("lineRecNoCandidate"));
    shown.dismissLabel = localizedMessage(QStringLiteral("Not now"), QStringLiteral("lineRecDismiss"));
    shown.actionLabel = candidate ? localizedMessage(QStringLiteral("Switch for me"), QStringLiteral("lineRecAutoSwitch")) : localizedMessage(QStringLiteral("Open Proxies"), QStringLiteral("lineRecOpenLines"));
    std::optional<RecommendationChoice> choice;
    if (ports_.showPrompt) {
      dialogOpen_ = true;
      QCoro::Task<std::optional<RecommendationChoice>> asking = ports_.showPrompt(shown);
      choice = co_await std::move(asking);
    }
    // Has to precede the generation test, which already reads a member.
    if (life.expired()) co_return;
    // The dialog was closed from here, so its answer is ignored and pending_ is left as the closer
    // wanted it: kept after a network change, dropped after an account block.
    if (generation_ != generation) {
      log(QStringLiteral("prompt_superseded"), QStringLiteral("line_id=%1").arg(p.lineId));
      showing_ = false;
      co_return;
    }
    dialogOpen_ = false;
    // Loaded again because the dialog may have been open for long; saving the earlier copy would
    // overwrite what was stored meanwhile, such as a switch started elsewhere.
    state = loadState();
    auto recordDismissal = [&] {
      const qint64 at = clock_->nowMs();
      state.lineDismissUntil.insert(p.lineId, at + kDismissMs);
      capLatest(state.lineDismissUntil);
      state.globalPromptedAt = at;
      saveState(state);
    };
    // Closing the dialog without a choice writes nothing to the store: this line stays quiet until
    // stop(), while another line may still prompt the same day.
    if (!choice) {
      sessionDismissed_.insert(p.lineId);
      pending_.reset();
      log(QStringLiteral("prompt_dismissed_session_only"), QStringLiteral("line_id=%1").arg(p.lineId));
    } else if (*choice == RecommendationChoice::confirmSwitch && candidate) {
      showing_ = false;
      // No dismissal is recorded on this path; the switch coordinator stamps the prompt time
      // itself once the core was reached.
      QCoro::Task<LineSwitchResult> switching =
          switcher_->switchToRecommended(p.group, p.lineId, candidate->second, candidate->first);
      co_await std::move(switching);
      if (life.expired()) co_return;
      // A request that arrived during the switch has another serial and is kept.
      if (pending_ && pending_->serial == p.serial) pending_.reset();
    } else if (*choice == RecommendationChoice::openLineList) {
      recordDismissal();
      if (ports_.openLineList) ports_.openLineList();
      pending_.reset();
      log(QStringLiteral("manual_line_list_suggested"), QStringLiteral("line_id=%1").arg(p.lineId));
    } else {
      recordDismissal();
      pending_.reset();
      log(QStringLiteral("prompt_dismissed"), QStringLiteral("line_id=%1").arg(p.lineId));
    }
  } catch (...) {
    if (life.expired()) co_return;
    log(QStringLiteral("prompt_error"), QStringLiteral("error=") + describeException(std::current_exception()));
  }
  if (!life.expired()) showing_ = false;
}

}  // namespace quorvex
