/*
 * Drives two background scanners, one for the environment guards and one for proxy conflicts, from
 * core status changes, a periodic timer and resume events. Each run stores its result, publishes
 * it to the state container, writes a log line through a gate and stamps its end time, which
 * resumeScan() reads. Everything a run needs sits in a Shared block that the run co-owns, so it
 * can finish after its scanner is gone. dispose() marks that block, and a later start() replaces
 * it. The state container must be set by start() before anything is published.
 */
#include "net_env/env_scanners.h"

#include <QStringList>

#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "net_env/environment_findings.h"
#include "state/app_lifecycle.h"
#include "state/state_container.h"
#include "tun_proxy/residual_proxy.h"

namespace quorvex {

namespace {

// One scan's line through the scanner's gate: periodic results fold into
// a heartbeat, every other reason is written in full and starts the count
// again.
void logThroughGate(LogGate& gate, bool& gateFailureLogged, const QString& reason, const QString& signature,
                    const QString& full, const QString& brief, const QString& failurePrefix) {
  // The gate only saves log space, so a failure in it must not lose the result or reach the scan.
  try {
    if (reason != QLatin1String("periodic")) {
      gate.markLogged(signature);
      appLog(full);
      return;
    }
    const LogGateVerdict verdict = gate.verdict(signature);
    switch (verdict.action) {
      case LogGateAction::logChange: appLog(full); break;
      case LogGateAction::logHeartbeat:
        appLog(brief + QStringLiteral(" (×%1 unchanged in last 30m)").arg(verdict.count));
        break;
      case LogGateAction::suppress: break;
    }
  } catch (...) {
    appLog(brief);
    // The exchange returns the old flag, so the gate's failure is explained the first time only;
    // later failures write just the brief line.
    if (!std::exchange(gateFailureLogged, true))
      appLog(failurePrefix + describeException(std::current_exception()));
  }
}

}  // namespace

// ---- environment guards ------------------------------------------------------

struct EnvBlockerScanner::Shared {
  // When null, time() falls back to the application clock.
  Clock* clock = nullptr;
  // Set by dispose: a scan still under way then ends without touching the
  // clock or the state, which may be gone.
  bool disposed = false;
  Ports ports;
  StateContainer* state = nullptr;
  ListenHandle coreStatusWatch;
  std::unique_ptr<Timer> timer;
  SingleFlight<> flight;
  // Empty until a scan has finished; a scan cut short by dispose() does not set it.
  std::optional<qint64> lastEndedMs;
  QSet<QString> dismissedIds;
  // Kept unfiltered, so that dismiss() can publish again without a new scan.
  QList<EnvBlockerResult> lastFindings;
  LogGate gate{logGateThreshold(EnvBlockerScanner::kPeriod.count())};
  bool gateFailureLogged = false;
  Clock& time() const { return clock ? *clock : appClock(); }
};

namespace {

// Warnings and worse that were not dismissed; the missing-core finding
// stays all the same. Publishing never fails the scan.
template <class S>
void publishVisible(S& shared, const QList<EnvBlockerResult>& findings) {
  // There is no state before start() or after dispose(), and nothing to publish to.
  if (!shared.state) return;
  QList<EnvBlockerResult> kept;
  for (const EnvBlockerResult& f : findings)
    if (f.severity != BlockerSeverity::info &&
        (!shared.dismissedIds.contains(f.finding.id) || f.finding.code == QLatin1String("windows_core_missing")))
      kept << f;
  try {
    shared.state->envBlockerFindingsProvider.set(kept);
  } catch (...) {
    appLog(QStringLiteral("[env-scan] findings not published: ") + describeException(std::current_exception()), LogLevel::warning);
  }
}

}  // namespace

EnvBlockerScanner::EnvBlockerScanner(AppContext& context, Ports ports)
    : EnvBlockerScanner(&context.service<ClockService>().clock(), std::move(ports)) {}

EnvBlockerScanner::EnvBlockerScanner(Clock* clock, Ports ports) : shared_(std::make_shared<Shared>()) {
  shared_->clock = clock;
  shared_->ports = std::move(ports);
}

EnvBlockerScanner::~EnvBlockerScanner() {
  // The watch and the timer call back through a raw pointer to this scanner, so both must be gone
  // before it is.
  dispose();
}

const QList<EnvBlockerResult>& EnvBlockerScanner::lastFindings() const {
  return shared_->lastFindings;
}

void EnvBlockerScanner::start(StateContainer* state) {
  // A scan left from before the dispose ends on its own.
  if (shared_->disposed) {
    // A new block is made instead of clearing the flag, because an old scan still holds the old
    // block and would otherwise go on to publish. Findings, the end time and the log gate start
    // afresh; only the clock and the ports carry over.
    auto fresh = std::make_shared<Shared>();
    fresh->clock = shared_->clock;
    fresh->ports = shared_->ports;
    shared_ = std::move(fresh);
  }
  shared_->state = state;
  // Dismissals last until the next start.
  shared_->dismissedIds.clear();
  // A second start with a live watch does not subscribe again, so one status change does not ask
  // for two scans.
  if (!shared_->coreStatusWatch && state) {
    std::weak_ptr<Shared> weak = shared_;
    shared_->coreStatusWatch = state->coreStatusProvider.listen(
        [this, weak](const CoreStatus&, const CoreStatus&) {
          auto shared = weak.lock();
          if (!shared) return;
          scan(QStringLiteral("coreStatusChange"));
        },
        true);
  }
  if (!timerArmed()) {
    shared_->timer = shared_->time().createTimer();
    shared_->timer->setSingleShot(false);
    shared_->timer->setCallback([this] { scan(QStringLiteral("periodic")); });
    shared_->timer->start(kPeriod);
  }
  scan(QStringLiteral("boot"));
}

bool EnvBlockerScanner::timerArmed() const {
  return shared_->timer && shared_->timer->isActive();
}

SharedTask<> EnvBlockerScanner::scan(QString reason) {
  // The lambda holds the block and not the scanner, so the scan's data outlives both the scanner
  // and a replacement of shared_.
  std::shared_ptr<Shared> shared = shared_;
  return shared_->flight.run([shared, reason] { return runScan(shared, reason); });
}

void EnvBlockerScanner::resumeScan() {
  const std::optional<qint64> ended = shared_->lastEndedMs;
  // Skips the scan when another ended only a short while ago. With no finished scan on record the
  // condition fails and the scan goes ahead.
  if (ended && shared_->time().monotonicMs() - *ended < kResumeQuiet.count()) return;
  scan(QStringLiteral("resume"));
}

QCoro::Task<> EnvBlockerScanner::runScan(std::shared_ptr<Shared> shared, QString reason) {
  QList<EnvBlockerResult> findings;
  try {
    EnvBlockerContext::Getters getters;
    // The getters hold the block weakly, so a context that a guard keeps does not keep the block
    // alive. Once the block or its state is gone they answer with nothing.
    std::weak_ptr<Shared> weak = shared;
    getters.conflict = [weak]() -> std::optional<ConflictState> {
      auto s = weak.lock();
      if (!s || !s->state) return std::nullopt;
      return s->state->proxyConflictResultProvider.value().kind;
    };
    getters.coreStatus = [weak]() -> std::optional<CoreStatus> {
      auto s = weak.lock();
      if (!s || !s->state) return std::nullopt;
      return s->state->coreStatusProvider.value();
    };
    // May be empty; the context then reports the start state as unknown.
    getters.started = shared->ports.started;
    auto context = std::make_shared<EnvBlockerContext>(std::move(getters));
    // Without a checks port the guard list is empty, and the scan finishes normally with no
    // findings.
    QCoro::Task<QList<EnvBlockerResult>> running =
        runAll(shared->ports.checks ? shared->ports.checks() : EnvBlockerChecks{}, context);
    findings = co_await std::move(running);
    // dispose() may have run while this coroutine was suspended, so the flag is tested before the
    // block's state or clock is used again. The earlier findings stay as they were.
    if (shared->disposed) co_return;
  } catch (...) {
    if (shared->disposed) co_return;
    appLog(QStringLiteral("[env-blocker] runAll failed: ") + describeException(std::current_exception()));
    // A failed run counts as one without findings, so what was published before is withdrawn
    // below.
    findings.clear();
  }
  shared->lastFindings = findings;
  publishVisible(*shared, findings);
  const QString brief = QStringLiteral("[env-blocker] scan (%1) → %2 finding(s)").arg(reason).arg(findings.size());
  QString full = brief;
  if (!findings.isEmpty()) {
    QStringList parts;
    for (const EnvBlockerResult& f : findings) parts << findingDisplayForm(f);
    full += QStringLiteral(" | ") + parts.join(QStringLiteral("; "));
  }
  // The signature comes from the findings alone; the reason is passed separately and does not make
  // a scan look changed.
  logThroughGate(shared->gate, shared->gateFailureLogged, reason, findingsSignature(findings), full, brief,
                 QStringLiteral("[env-blocker] scan log gate failed (ungated fallback): "));
  // Failed scans are stamped too, so they also hold back a resume scan that follows closely.
  shared->lastEndedMs = shared->time().monotonicMs();
}

void EnvBlockerScanner::publish(const QList<EnvBlockerResult>& findings) {
  publishVisible(*shared_, findings);
}

void EnvBlockerScanner::dismiss(const QString& id) {
  shared_->dismissedIds.insert(id);
  // Publishing the last findings again makes the dismissed one disappear at once, unless it is the
  // missing-core finding, which the filter keeps.
  publish(shared_->lastFindings);
}

void EnvBlockerScanner::dispose() {
  // Runs in flight hold this same block and test the flag after their wait. Dropping the watch and
  // the timer stops new runs from those sources, and leaves both empty.
  shared_->disposed = true;
  shared_->coreStatusWatch.reset();
  shared_->timer.reset();
  shared_->gate.reset();
  shared_->state = nullptr;
}

// ---- proxy conflicts ---------------------------------------------------------

struct ProxyConflictScanner::Shared {
  Clock* clock = nullptr;
  // Set by dispose: a classification still under way then ends without
  // touching the clock or the state, which may be gone.
  bool disposed = false;
  Ports ports;
  StateContainer* state = nullptr;
  ListenHandle coreStatusWatch;
  std::unique_ptr<Timer> timer;
  SingleFlight<ConflictResult> flight;
  // The fresh classification rescans wait for, while one is under way.
  SharedTask<ConflictResult> followUp;
  std::optional<qint64> lastEndedMs;
  // A default result until the first classification has ended.
  ConflictResult last;
  LogGate gate{logGateThreshold(ProxyConflictScanner::kPeriod.count())};
  bool gateFailureLogged = false;
  Clock& time() const { return clock ? *clock : appClock(); }
};

ProxyConflictScanner::ProxyConflictScanner(AppContext& context, Ports ports)
    : ProxyConflictScanner(&context.service<ClockService>().clock(), std::move(ports)) {}

ProxyConflictScanner::ProxyConflictScanner(Clock* clock, Ports ports) : shared_(std::make_shared<Shared>()) {
  shared_->clock = clock;
  shared_->ports = std::move(ports);
}

ProxyConflictScanner::~ProxyConflictScanner() {
  dispose();
}

ConflictResult ProxyConflictScanner::current() const {
  return shared_->last;
}

bool ProxyConflictScanner::timerArmed() const {
  return shared_->timer && shared_->timer->isActive();
}

void ProxyConflictScanner::start(StateContainer* state) {
  // A classification left from before the dispose ends on its own.
  if (shared_->disposed) {
    // A new block leaves the old run its disposed flag, as in the guard scanner. current() returns
    // a default result until a new classification ends.
    auto fresh = std::make_shared<Shared>();
    fresh->clock = shared_->clock;
    fresh->ports = shared_->ports;
    shared_ = std::move(fresh);
  }
  shared_->state = state;
  // Unlike the guard scanner, start() asks for no run itself; the watch below and outside callers
  // do. With a live watch, a second start only swaps the state.
  if (shared_->coreStatusWatch || !state) return;
  std::weak_ptr<Shared> weak = shared_;
  // Held by pointer so that copies of the callback share one flag. The first delivery clears it
  // without classifying, but still arms the timer if the core is connected.
  auto first = std::make_shared<bool>(true);
  shared_->coreStatusWatch = state->coreStatusProvider.listen(
      [this, weak, first](const CoreStatus&, const CoreStatus& next) {
        auto shared = weak.lock();
        if (!shared) return;
        // A core that comes up is classified afresh; one that goes down
        // (the client ending, a crash) is not: the probe would outlive it.
        if (!std::exchange(*first, false) && next == CoreStatus::connected) {
          classify(QStringLiteral("coreStatusChange"));
        }
        // Dropped on each delivery, so the timer runs only while the core is connected and its
        // period restarts there. Going from connected to another status stops it without a
        // classification; coming back classifies and arms a new one.
        shared->timer.reset();
        if (next == CoreStatus::connected) {
          shared->timer = shared->time().createTimer();
          shared->timer->setSingleShot(false);
          shared->timer->setCallback([this] { classify(QStringLiteral("periodic")); });
          shared->timer->start(kPeriod);
        }
      },
      true);
}

SharedTask<ConflictResult> ProxyConflictScanner::classify(QString reason) {
  std::shared_ptr<Shared> shared = shared_;
  return shared_->flight.run([shared, reason] { return runClassify(shared, reason); });
}

SharedTask<ConflictResult> ProxyConflictScanner::rescan(QString reason) {
  std::shared_ptr<Shared> shared = shared_;
  // With nothing running, a plain classification is fresh enough. One already under way may have
  // looked before the change that prompted this call, so a follow-up is queued behind it. Three
  // rescans during one classification therefore share one follow-up and do not queue three.
  if (!shared->flight.isRunning()) return classify(std::move(reason));
  if (shared->followUp.isRunning()) return shared->followUp;
  // The lambda captures nothing on purpose: it is destroyed when rescan() returns, while its
  // coroutine may still be suspended. Values passed as parameters are copied into the coroutine's
  // frame and stay valid.
  auto follow = [](std::weak_ptr<Shared> weak, SharedTask<ConflictResult> before,
                   QString why) -> QCoro::Task<ConflictResult> {
    // Only the end of the earlier run matters here, so its result and any exception are ignored.
    try {
      co_await before;
    } catch (...) {
    }
    // Locked only after the wait, so the waiting follow-up does not itself keep the block alive.
    // If the block is gone or disposed, the waiters get a default result and no probe starts.
    auto s = weak.lock();
    if (!s || s->disposed) co_return ConflictResult{};
    SharedTask<ConflictResult> fresh = s->flight.run([s, why] { return runClassify(s, why); });
    co_return co_await fresh;
  };
  shared->followUp = SharedTask<ConflictResult>::start(follow(shared, shared->flight.current(), std::move(reason)));
  return shared->followUp;
}

void ProxyConflictScanner::resumeScan() {
  const std::optional<qint64> ended = shared_->lastEndedMs;
  if (ended && shared_->time().monotonicMs() - *ended < kResumeQuiet.count()) return;
  classify(QStringLiteral("resume"));
}

QCoro::Task<ConflictResult> ProxyConflictScanner::runClassify(std::shared_ptr<Shared> shared, QString reason) {
  ConflictResult result;
  try {
    // Thrown into the catch below, so a missing port is logged and handled like a failed
    // classification.
    if (!shared->ports.classify) throw std::runtime_error("no classification joined");
    QCoro::Task<ConflictResult> classifying = shared->ports.classify();
    result = co_await std::move(classifying);
    // The waiting caller still gets the result, but it is neither stored nor published.
    if (shared->disposed) co_return result;
  } catch (...) {
    if (shared->disposed) co_return ConflictResult{};
    appLog(QStringLiteral("[proxy-conflict] classify(%1) failed (fail-open → unknown): %2")
               .arg(reason, describeException(std::current_exception())));
    // The default replaces the earlier result, so that a failure does not leave an old answer
    // standing in current().
    result = ConflictResult{};
  }
  // Stored before publishing, so current() is up to date even when publishing throws.
  shared->last = result;
  try {
    if (shared->state) shared->state->proxyConflictResultProvider.set(result);
  } catch (...) {
    appLog(QStringLiteral("[proxy-conflict] result not published: ") + describeException(std::current_exception()), LogLevel::warning);
  }
  const QString kind = memberName(result.kind);
  QString line = QStringLiteral("[proxy-conflict] scan (%1) → %2").arg(reason, kind);
  if (result.kind == ConflictState::portOccupiedNotOurs)
    line += QStringLiteral(" known_rival_apps=") + result.knownRivalApps.join(QLatin1Char(','));
  // A sorted copy serves the signature only: "b,a" and "a,b" count as the same result, while the
  // log line keeps the order received.
  QStringList rivals = result.knownRivalApps;
  rivals.sort();
  // The line is passed as both the full and the brief form, since a conflict has no longer
  // version.
  logThroughGate(shared->gate, shared->gateFailureLogged, reason,
                 environmentRecordSignature(kind) + rivals.join(QLatin1Char(',')), line, line,
                 QStringLiteral("[proxy-conflict] scan log gate failed (ungated fallback): "));
  shared->lastEndedMs = shared->time().monotonicMs();
  co_return result;
}

void ProxyConflictScanner::dispose() {
  // Set so that a classification in flight, and a follow-up waiting behind it, end without
  // publishing.
  shared_->disposed = true;
  shared_->coreStatusWatch.reset();
  shared_->timer.reset();
  shared_->gate.reset();
  shared_->state = nullptr;
}

void addScannerResumes(ResumeSteps& steps, EnvBlockerScanner& blockers, ProxyConflictScanner& conflicts) {
  // The steps keep raw pointers, so both scanners must outlive any use of them.
  ProxyConflictScanner* c = &conflicts;
  EnvBlockerScanner* b = &blockers;
  steps.add(ResumeStep::environmentScan, QStringLiteral("ProxyConflictScanner.resumeScan"), [c] { c->resumeScan(); });
  steps.add(ResumeStep::blockerScan, QStringLiteral("EnvBlockerScanner.resumeScan"), [b] { b->resumeScan(); });
}

QCoro::Task<ResidualCleanOutcome> cleanResidualAndReclassify(ResidualProxyProbe* residual,
                                                             ProxyConflictScanner* scanner) {
  const ResidualCleanOutcome outcome = co_await residual->cleanResidual();
  // Classified after the cleanup, and awaited, so the outcome is returned only once that
  // classification has ended. The scanner is first used after a suspension and must still exist
  // then.
  co_await scanner->classify(QStringLiteral("dashboard"));
  co_return outcome;
}

}  // namespace quorvex
