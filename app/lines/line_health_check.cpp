/*
 * Judges the line a selector group uses by timing it against up to two other members of that group
 * and turning the averages into a verdict with advice. runLineHealthCheck is the gate: it refuses
 * while the account is blocked, another check runs or the cooldown lasts, then hands over to run,
 * which picks the group, line and candidates and measures each through probeSeries. Outside facts
 * and the probes themselves arrive through the ports_ callbacks. running_, generation_ and
 * nextAllowedMs_ carry state between calls, and after a co_await the life token is tested before
 * the object is touched again.
 */
#include "lines/line_health_check.h"

#include <algorithm>
#include <cmath>

#include "foundation/async/clock.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "lines/delay_store.h"

namespace quorvex {

namespace {

// A sorting rank for a line without a figure, placing it behind measured ones; it is not shown to
// the user.
constexpr int kUnknownDelay = 999999;
// Exclusive bound: an average of exactly 5000 still passes, 5001 is bad.
constexpr int kBadAverageMs = 5000;
constexpr int kGoodAverageMs = 1999;

// No samples gives no average rather than zero, so a line that never answered cannot look fast.
// Halves round away from zero: 100 and 101 give 100.5, returned as 101.
std::optional<int> averageOf(const LineProbeSeries& series) {
  if (series.samples.isEmpty()) return std::nullopt;
  qint64 sum = 0;
  for (int s : series.samples) sum += s;
  return int(std::llround(double(sum) / double(series.samples.size())));
}

// Fills only the verdict and its texts; the group, line and averages keep their defaults until
// withBase in run copies them in.
LineHealthResult result(LineHealthKind kind, QString title, QString message, std::optional<QString> advice = {}) {
  LineHealthResult r;
  r.kind = kind;
  r.title = std::move(title);
  r.message = std::move(message);
  r.advice = std::move(advice);
  return r;
}

// Reported as unavailable, a kind that starts no cooldown, so a cancelled check can be repeated at
// once.
LineHealthResult stopped() {
  return result(LineHealthKind::unavailable, localizedMessage("Check stopped", "lineHealthStopped"),
                localizedMessage("This line check was cancelled.", "lineHealthStoppedDetail"));
}

LineHealthResult unstable(QString message) {
  return result(LineHealthKind::networkUnstable, localizedMessage("The network is unstable right now", "lineHealthUnstable"),
                std::move(message),
                localizedMessage("Try again later, or restart the device and check again.", "lineHealthUnstableAdvice"));
}

// Compares the whole name, so the emoji and the space after it count; a renamed exit has to be
// changed here as well.
bool isChainedExit(const QString& line) {
  static const QStringList kExits = {QStringLiteral("🏠 自定义出口节点"), QStringLiteral("🏠 自定义出口"),
                                     QStringLiteral("🏠 家宽出口"), QStringLiteral("🏠 用户家宽")};
  return kExits.contains(line);
}

// One member's standing in both rankings: knownDelay and switchedAway decide whether it is probed
// at all, series decides whether it wins.
struct Candidate {
  QString name;
  std::optional<qint64> nodeId;
  int knownDelay = kUnknownDelay;
  bool switchedAway = false;
  LineProbeSeries series;
};

QString accountAdvice() {
  return localizedMessage("This is usually not a line problem; once the account is sorted out you can check again.",
                          "lineHealthAccountAdvice");
}

// The 30 seconds are written into the text, not computed from kBudgetMs, so a change of the budget
// has to be carried over here.
QString overTime() { return localizedMessage("This check did not finish within 30 seconds.", "lineHealthOverTime"); }

}  // namespace

// The macro has to expand to a string literal at build time, because QStringLiteral accepts
// nothing else.
QString connectivityCheckUrl() { return QStringLiteral(QUORVEX_CONNECTIVITY_CHECK_URL); }

// Only the clock's address is kept, so the clock must outlive the checker.
LineHealthChecker::LineHealthChecker(Clock& clock, QString connectivityUrl, LineHealthPorts ports)
    : clock_(&clock), connectivityUrl_(std::move(connectivityUrl)), ports_(std::move(ports)) {}

LineHealthChecker::~LineHealthChecker() = default;

// Raising generation_ makes a check still in flight see itself as halted. A new one may start at
// once, and the old one, on finishing, finds a different generation and leaves running_ and the
// cooldown alone.
void LineHealthChecker::reset() {
  ++generation_;
  running_ = false;
  nextAllowedMs_.reset();
}

// Joins the fields as key=value after the event name. An exception while building or writing the
// line is caught and logged as a warning, so that it does not end the check that wanted to log.
void LineHealthChecker::logHealthEvent(const QString& event, const QList<std::pair<QString, QString>>& fields) {
  try {
    QString line = QStringLiteral("[line-health-check] ") + event;
    for (const auto& [key, value] : fields) line += QLatin1Char(' ') + key + QLatin1Char('=') + value;
    appLog(line);
  } catch (...) {
    appLog(QStringLiteral("[line-health] step failed: ") + describeException(std::current_exception()), LogLevel::warning);
  }
}

// Probes the addresses one after another and collects the delays. Arguments are taken by value
// because the coroutine outlives the call expression. A stop returns the samples so far with
// timedOut unset, so callers test for a stop before they read the series.
QCoro::Task<LineProbeSeries> LineHealthChecker::probeSeries(qint64 deadlineMs, QString line,
                                                            std::function<bool()> isStopped, QStringList urls) {
  std::weak_ptr<bool> life = life_;
  LineProbeSeries series;
  for (const QString& url : urls) {
    // life comes first: the checker may have been destroyed during the previous probe, and clock_
    // and ports_ are members.
    if (life.expired() || (isStopped && isStopped())) co_return series;
    const qint64 remaining = deadlineMs - clock_->nowMs();
    // timedOut is set only when an address is still waiting; a last probe that ends past the
    // deadline leaves the series valid.
    if (remaining < 1) {
      series.timedOut = true;
      co_return series;
    }
    if (!ports_.probe) continue;
    try {
      // A probe gets the smaller of its own limit and what is left of the budget: with 1200 ms
      // remaining and a higher kProbeLimitMs it is given 1200.
      QCoro::Task<std::optional<int>> probing = ports_.probe(line, url, std::min(remaining, kProbeLimitMs));
      const std::optional<int> value = co_await std::move(probing);
      // No value, zero and negative values add no sample, so a failure lowers the sample count
      // instead of distorting the average.
      if (value && *value >= 1) series.samples << *value;
    } catch (...) {
      // A failed probe only skips its address.
    }
  }
  co_return series;
}

QCoro::Task<LineHealthResult> LineHealthChecker::runLineHealthCheck(QList<DiagnosticFinding> findings,
                                                                    std::function<bool()> isStopped) {
  std::weak_ptr<bool> life = life_;
  // Asked before the running and cooldown tests, so an account problem is the answer the user gets
  // even while a check is under way.
  if (ports_.accountBlock) {
    if (const std::optional<LineHealthAccountBlock> block = ports_.accountBlock())
      co_return result(LineHealthKind::unavailable, block->title, block->message, accountAdvice());
  }
  if (running_)
    co_return result(LineHealthKind::unavailable, localizedMessage("A check is running", "lineHealthRunning"),
                     localizedMessage("Please wait for the current line check to finish.", "lineHealthRunningDetail"));
  const qint64 now = clock_->nowMs();
  if (nextAllowedMs_ && *nextAllowedMs_ > now) {
    // Whole minutes, rounded down but never below one: 150000 ms left reads as 2, 40000 ms as 1.
    const qint64 minutes = std::max<qint64>(1, (*nextAllowedMs_ - now) / 60000);
    co_return result(LineHealthKind::unavailable, localizedMessage("Checked just now", "lineHealthCooldown"),
                     localizedMessage("Checks too close together get in the way; please try again later.", "lineHealthCooldownDetail"),
                     pluralMessage(double(minutes), QStringLiteral("lineHealthCooldownMinutes"),
                                   {QStringLiteral("You can check again in about 1 minute."), {}, {},
                                    QStringLiteral("You can check again in about {x} minutes.")}));
  }
  // Set before the first suspension, so a second call arriving while this one waits is turned away
  // above.
  running_ = true;
  // Remembered to tell, after the wait, whether reset was called in between.
  const int generation = generation_;
  LineHealthResult out;
  try {
    QCoro::Task<LineHealthResult> checking = run(std::move(findings), std::move(isStopped), generation);
    out = co_await std::move(checking);
  } catch (...) {
    // With the checker gone, logging through the member function is no longer possible, so the
    // coroutine leaves with a plain result.
    if (life.expired()) co_return stopped();
    logHealthEvent(QStringLiteral("error"), {{QStringLiteral("error"), describeException(std::current_exception())}});
    out = result(LineHealthKind::unavailable, localizedMessage("The check cannot finish right now", "lineHealthFailed"),
                 localizedMessage("Something went wrong during the line check; please try again later.", "lineHealthFailedDetail"));
  }
  if (life.expired()) co_return out;
  // After a reset, running_ may already belong to a newer check and must not be cleared here. The
  // cooldown counts from the end of the check, not its start.
  if (generation_ == generation) {
    running_ = false;
    // Only a finding about the line itself holds the next check back.
    if (out.kind == LineHealthKind::normal || out.kind == LineHealthKind::suggestSwitch)
      nextAllowedMs_ = clock_->nowMs() + kCooldownMs;
  }
  co_return out;
}

// Rules out local conflicts and a missing connection first, since neither needs a probe, then
// settles group and line, measures the current line, measures the candidates and weighs the
// averages. It leaves running_ and the cooldown to its caller.
QCoro::Task<LineHealthResult> LineHealthChecker::run(QList<DiagnosticFinding> findings,
                                                     std::function<bool()> isStopped, int generation) {
  std::weak_ptr<bool> life = life_;
  // One absolute deadline shared by up to seven probes: three for the current line and two for
  // each of two candidates.
  const qint64 deadline = clock_->nowMs() + kBudgetMs;
  // The order matters: generation_ is a member and may be read only after life is known to stand.
  // The lambda refers to locals of this coroutine, which stay alive while it awaits probeSeries.
  auto halted = [&] { return life.expired() || generation_ != generation || (isStopped && isStopped()); };

  static const QStringList kConflicts = {QStringLiteral("vpn_conflict"), QStringLiteral("system_proxy"),
                                         QStringLiteral("port_conflict"), QStringLiteral("tun_mode")};
  for (const DiagnosticFinding& finding : findings) {
    // Either the id or the optional code may name the conflict; one that matches but is not
    // reported as a problem is passed over.
    const bool conflict = kConflicts.contains(finding.id) || (finding.code && kConflicts.contains(*finding.code));
    if (!conflict || !finding.isProblem()) continue;
    // The finding's advice as the page shows it.
    const std::optional<QString> advice = finding.shownSuggestion ? finding.shownSuggestion : finding.suggestion;
    // The first matching problem ends the check. An empty suggestion counts as none and gives way
    // to the general advice.
    co_return result(LineHealthKind::localConflict, localizedMessage("There may be a network conflict on this computer", "lineHealthConflict"),
                     localizedMessage("This computer's network may be affected by another proxy or VPN, or by the system settings.",
                                      "lineHealthConflictDetail"),
                     advice && !advice->isEmpty()
                         ? *advice
                         : localizedMessage("Close other proxy programs, or restart the device and try again.", "lineHealthConflictAdvice"));
  }
  if (!ports_.proxyRunning || !ports_.proxyRunning())
    co_return result(LineHealthKind::unavailable, localizedMessage("Connect first, then check", "lineHealthNotConnected"),
                     localizedMessage("The line check needs the proxy connection to be running.", "lineHealthNotConnectedDetail"));

  // The target group: the current group when its line resolves, else the
  // first the profile chose in, the first with a pick, the first.
  const QList<Group> all = ports_.groups ? ports_.groups() : QList<Group>();
  const SelectionMap selections = ports_.selections ? ports_.selections() : SelectionMap();
  QList<Group> selectors;
  for (const Group& g : all)
    if (!g.hidden.value_or(false) && g.type == GroupType::Selector) selectors << g;
  // Resolution is given all groups rather than only the selectors, so hidden groups and other
  // types on the way can be found. A group without a pick yields an empty name.
  auto leafOf = [&](const Group& g) -> QString {
    const QString pick = selectedMemberOf(g, selections.value(g.name));
    if (pick.isEmpty()) return {};
    return resolveEffectiveProxy(pick, all, selections).name;
  };
  const std::optional<QString> currentName = ports_.currentGroupName ? ports_.currentGroupName() : std::nullopt;
  // Points into selectors, so that list must not change while the target is being chosen.
  const Group* target = nullptr;
  // Only this step demands that the group resolves to a line. The fallbacks below do not, so an
  // empty line is still possible and is answered further down.
  for (const Group& g : selectors)
    if (currentName && g.name == *currentName && !leafOf(g).isEmpty()) target = &g;
  // The !target test keeps the first match, so list order decides between several groups.
  for (const Group& g : selectors)
    if (!target && selections.contains(g.name)) target = &g;
  for (const Group& g : selectors)
    if (!target && !g.now.value_or(QString()).isEmpty()) target = &g;
  if (!target && !selectors.isEmpty()) target = &selectors.first();
  if (!target)
    co_return result(LineHealthKind::unavailable, localizedMessage("No line group to check", "lineHealthNoGroup"),
                     localizedMessage("The current configuration has no selector group the line check can use.", "lineHealthNoGroupDetail"));
  const Group group = *target;

  QString current = leafOf(group);
  const std::optional<qint64> currentId = ports_.nodeIdOf ? ports_.nodeIdOf(current) : std::nullopt;
  // A name without a node id is treated as not found. Chained exits are spared so that they reach
  // their own explanation below instead of "not found".
  if (!isChainedExit(current) && !currentId) current.clear();
  logHealthEvent(QStringLiteral("target"), {{QStringLiteral("group"), group.name}, {QStringLiteral("proxy"), current}});
  if (current.isEmpty())
    co_return result(LineHealthKind::unavailable, localizedMessage("The current line was not found", "lineHealthNoLine"),
                     localizedMessage("The current group has no clearly chosen line; choose one in that group on the lines page or in the routing settings, then try again.",
                                      "lineHealthNoLineDetail"));
  if (isChainedExit(current))
    co_return result(LineHealthKind::unavailable, localizedMessage("Chained proxy mode is not part of the line check", "lineHealthChained"),
                     localizedMessage("\"{x}\" is chosen, so traffic leaves through the chained exit. The check covers only our nodes; to check the custom exit's connectivity, press \"Test connection\" on the \"Chained proxy\" page.",
                                      "lineHealthChainedDetail", {QStringLiteral("🏠 自定义出口")}));
  if (halted()) co_return stopped();

  const QString url = ports_.realTestUrl ? ports_.realTestUrl(group.testUrl) : group.testUrl.value_or(QString());
  LineHealthResult base;
  base.group = group.name;
  base.currentLine = current;
  base.currentNodeId = currentId;
  // Captures base by reference: results built before currentAverageMs is set carry no average,
  // later ones do.
  auto withBase = [&base](LineHealthResult r) {
    r.group = base.group;
    r.currentLine = base.currentLine;
    r.currentNodeId = base.currentNodeId;
    r.currentAverageMs = base.currentAverageMs;
    return r;
  };
  // The group's address is probed twice and so weighs double: 300 and 500 there with 1000 at the
  // connectivity address average 600.
  const QStringList ownUrls = QStringList() << url << url << connectivityUrl_;
  const LineProbeSeries own = co_await probeSeries(deadline, current, halted, ownUrls);
  // Tested before timedOut and before ports_ is used again, as the wait may have outlasted the
  // checker.
  if (halted()) co_return stopped();
  if (own.timedOut) co_return withBase(unstable(overTime()));
  // The verdict weighs the raw averages; what the user reads is the line's
  // figure in the delay store, the one the line list shows beside it.
  auto shown = [this, &url](const QString& line, std::optional<int> raw) -> std::optional<int> {
    if (!raw) return std::nullopt;
    // The raw average is handed over to be recorded, and the figure returned is what the user
    // sees. Without the port, or with an empty or non-positive answer, shapeDelay supplies it.
    if (ports_.recordDelay)
      if (const std::optional<int> held = ports_.recordDelay(url, line, *raw); held && *held > 0) return held;
    return shapeDelay(*raw, line);
  };
  const std::optional<int> currentAvg = averageOf(own);
  base.currentAverageMs = shown(current, currentAvg);

  QList<Candidate> candidates;
  for (const Proxy& member : group.all) {
    if (member.name.isEmpty() || member.name == current) continue;
    if (ports_.deadRecently && ports_.deadRecently(group.name, member.name)) continue;
    Candidate c;
    c.name = member.name;
    c.nodeId = ports_.nodeIdOf ? ports_.nodeIdOf(member.name) : std::nullopt;
    if (ports_.knownDelay)
      if (const std::optional<int> d = ports_.knownDelay(url, member.name); d && *d > 0) c.knownDelay = *d;
    c.switchedAway = ports_.switchedAway && ports_.switchedAway(group.name, member.name);
    candidates << c;
  }
  // Lines recently left go last whatever their delay, then lower known delay wins, then the name,
  // which keeps the order repeatable. With B at 90, A at 120, C unmeasured and D at 40 but
  // switched away, the order is B, A, C, D.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.switchedAway != b.switchedAway) return !a.switchedAway;
    if (a.knownDelay != b.knownDelay) return a.knownDelay < b.knownDelay;
    return a.name < b.name;
  });
  // Must follow the sort, so that the two kept are the most promising; in the example above, B and
  // A.
  if (candidates.size() > 2) candidates = candidates.mid(0, 2);
  for (Candidate& c : candidates) {
    const QStringList urls = QStringList() << url << connectivityUrl_;
    c.series = co_await probeSeries(deadline, c.name, halted, urls);
    if (halted()) co_return stopped();
    // One candidate running out of time ends the whole check as unstable, even when the other was
    // already measured.
    if (c.series.timedOut) co_return withBase(unstable(overTime()));
  }
  // Ranks again, now by what was just measured; a candidate without samples goes last, and equal
  // averages keep the earlier order.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return averageOf(a.series).value_or(kUnknownDelay) < averageOf(b.series).value_or(kUnknownDelay);
  });
  const Candidate* best = nullptr;
  for (const Candidate& c : candidates)
    if (!best && !c.series.samples.isEmpty()) best = &c;
  const std::optional<int> bestAvg = best ? averageOf(best->series) : std::nullopt;
  auto text = [](std::optional<int> v) { return v ? QString::number(*v) : QStringLiteral("none"); };
  logHealthEvent(QStringLiteral("result"), {{QStringLiteral("group"), group.name},
                                            {QStringLiteral("current"), current},
                                            {QStringLiteral("current_avg"), text(currentAvg)},
                                            {QStringLiteral("candidate_count"), QString::number(candidates.size())},
                                            {QStringLiteral("best"), best ? best->name : QString()},
                                            {QStringLiteral("best_avg"), text(bestAvg)}});
  // Asked again because the account may have become blocked during the probes, which would make
  // their averages say nothing about the line.
  if (ports_.accountBlock) {
    if (const std::optional<LineHealthAccountBlock> block = ports_.accountBlock())
      co_return result(LineHealthKind::unavailable, block->title, block->message, accountAdvice());
  }

  const bool currentBad = !currentAvg || *currentAvg > kBadAverageMs;
  // Better means at most 1999 ms, or under 60 percent of the current average. Against 6000, a
  // candidate at 3500 passes (limit 3600) and one at 3700 does not. If the current line gave no
  // samples, only the fixed bound can pass.
  const bool bestBetter = bestAvg && (*bestAvg <= kGoodAverageMs || (currentAvg && *bestAvg < 0.6 * *currentAvg));
  if (!(currentBad && bestBetter)) {
    // Starts false without candidates, so a group with a single good line can still be normal.
    // When candidates exist and none averages 5000 or less, the verdict is unstable even if the
    // current line did well.
    bool everyCandidateBad = !candidates.isEmpty();
    for (const Candidate& c : candidates) {
      const std::optional<int> avg = averageOf(c.series);
      if (avg && *avg <= kBadAverageMs) everyCandidateBad = false;
    }
    // A line judged bad is never called normal: without a better one to
    // offer, the network is what is unstable.
    if (currentBad || everyCandidateBad)
      co_return withBase(unstable(localizedMessage("Neither the current line nor the few candidates did well.", "lineHealthAllPoor")));
    LineHealthResult normal = result(
        LineHealthKind::normal, localizedMessage("The connection looks normal", "lineHealthNormal"),
        base.currentAverageMs
            ? localizedMessage("The current line's measured delay is about {x} ms.", "lineHealthNormalDelay",
                               {QString::number(*base.currentAverageMs)})
            : localizedMessage("The current line finished the check.", "lineHealthNormalDone"),
        localizedMessage("If it still feels slow, the cause may be the target site, the local network, the carrier's limits at certain times, or more complex blocking.",
                         "lineHealthNormalAdvice"));
    co_return withBase(normal);
  }
  LineHealthResult suggest = withBase(result(
      LineHealthKind::suggestSwitch, localizedMessage("Try switching lines", "lineHealthSuggest"),
      localizedMessage("The connection from this network to this line is poor, and a better line is available.", "lineHealthSuggestDetail"),
      localizedMessage("After switching you can switch back in that group on the lines page or in the routing settings.",
                       "lineHealthSuggestAdvice")));
  // best is set here: bestBetter needs bestAvg, which exists only when a candidate returned
  // samples.
  suggest.bestCandidate = best->name;
  suggest.bestNodeId = best->nodeId;
  // Only the suggested candidate's average is passed on for recording; the other's is dropped.
  suggest.bestAverageMs = shown(best->name, bestAvg);
  co_return suggest;
}

}  // namespace quorvex
