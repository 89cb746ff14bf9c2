/*
 * Looks for outside causes of a failed start and turns what it finds into a list of problems plus
 * at most one primary problem. A diagnose call answers from the cache, joins a running pass or
 * starts a new one; the pass runs its probes one after the other, each under its own budget, and a
 * probe that fails or runs late counts as finding nothing. Callers share the cache, the running
 * pass and the invalidation mark through one state object, which the pass co-owns.
 */
#include "diagnostics/recovery/recovery_diagnosis.h"

#include <QStringList>
#include <QTcpSocket>
#include <qcoro/qcoroabstractsocket.h>

#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/async/failure.h"
#include "foundation/async/next_turn.h"
#include "foundation/logging/app_log.h"
#include "foundation/async/kept_copy.h"

namespace quorvex {

// Co-owned by a running pass, so the service can be destroyed while a probe still waits. The
// context is a plain pointer and must outlive every pass.
struct RecoveryDiagnosisService::State {
  AppContext* context = nullptr;
  Ports ports;
  std::optional<RecoveryDiagnosis> cache;
  std::optional<SharedTask<RecoveryDiagnosis>> pending;
  // Set when invalidate() arrives during a pass. That pass still answers its callers, but its
  // result is not cached.
  bool invalidated = false;
  Clock& clock() { return context->service<ClockService>().clock(); }
};

namespace {

// One probe's result: the problem and the log line that goes with it, which pass() writes out
// later.
struct Finding {
  RecoveryProblem problem;
  QString line;
};

// The ports come by value so that the callback lives in this coroutine's frame across the wait.
// Conflict states other than the two tested here yield no finding, as does an exception. The apps
// and dominantPort parts of the log lines are fixed text, not measurements.
QCoro::Task<std::optional<Finding>> probeHijack(RecoveryDiagnosisService::Ports ports) {
  try {
    auto probing = ports.conflictState();
    const ConflictState state = co_await std::move(probing);
    if (state == ConflictState::residualThirdParty)
      co_return Finding{RecoveryProblem::systemProxyResidual,
                        QStringLiteral("[recovery-diagnosis] system_proxy_residual (state=residualThirdParty, "
                                       "apps=unknown, dominantPort=-1)")};
    if (state == ConflictState::coexisting)
      co_return Finding{RecoveryProblem::systemProxyCoexisting,
                        QStringLiteral("[recovery-diagnosis] system_proxy_coexisting (state=coexisting, "
                                       "apps=unknown, dominantPort=-1)")};
  } catch (...) {
    appLog(QStringLiteral("[recovery-diagnosis] proxy hijack probe threw: %1\n")
               .arg(describeException(std::current_exception())),
           LogLevel::warning);
  }
  co_return std::nullopt;
}

// A successful loopback connect is the whole test: it shows that something listens on the port,
// not which program it is. The finding is port7890Occupied whatever port was probed; with a
// setting of 8080 the problem keeps that name and the log line says port=8080.
QCoro::Task<std::optional<Finding>> probeMixedPort(RecoveryDiagnosisService::Ports ports) {
  int port = 7890;
  try {
    // An absent callback or a value of 0 or below keeps 7890.
    if (ports.mixedPort && ports.mixedPort() > 0) port = ports.mixedPort();
  } catch (...) {
    // An unreadable setting leaves the default port to probe.
    appLog(QStringLiteral("[recovery-diagnosis] mixed port unreadable, probing 7890: ") +
           describeException(std::current_exception()));
  }
  auto socket = std::make_shared<QTcpSocket>();
  socket->connectToHost(QHostAddress::LocalHost, quint16(port));
  // The 100 ms limit lies well inside the 500 ms budget that guarded() puts around the whole
  // probe. A refused connection and a timeout both end as not connected.
  const bool connected = co_await qCoro(socket.get()).waitForConnected(kMixedPortConnectLimit);
  // Resumed inside the socket's connected: it goes on a turn of its own.
  co_await nextTurn();
  if (!connected) {
    socket->abort();
    co_return std::nullopt;
  }
  socket->abort();
  co_return Finding{RecoveryProblem::port7890Occupied,
                    QStringLiteral("[recovery-diagnosis] mixed_port_occupied (port=%1, connect_succeeded=true)").arg(port)};
}

// Puts one probe under the 500 ms budget and reduces each way of not finishing to an empty result,
// so one probe cannot spoil the pass. A failure is logged here; a timeout passes silently.
QCoro::Task<std::optional<Finding>> guarded(QCoro::Task<std::optional<Finding>> probe, Clock* clock) {
  const BudgetResult<std::optional<Finding>> ran = co_await withBudget(std::move(probe), kRecoveryProbeLimit, {}, *clock);
  if (ran.ok()) co_return *ran.value;
  if (ran.failed())
    appLog(QStringLiteral("[recovery-diagnosis] check threw at orchestrator: %1\n").arg(ran.errorMessage),
           LogLevel::warning);
  co_return std::nullopt;
}

// Holds its own reference to the state and a copy of the ports for its whole run. The second probe
// is created only after the first has ended, so two slow probes can take about 1 s together.
QCoro::Task<RecoveryDiagnosis> pass(std::shared_ptr<RecoveryDiagnosisService::State> s) {
  const RecoveryDiagnosisService::Ports ports = s->ports;
  Clock* clock = &s->clock();
  QList<Finding> found;
  if (auto a = co_await guarded(probeHijack(ports), clock)) found << *a;
  if (auto b = co_await guarded(probeMixedPort(ports), clock)) found << *b;
  RecoveryDiagnosis diagnosis;
  QStringList names;
  for (const Finding& f : found) {
    appLog(f.line);
    diagnosis.problems << f.problem;
    names << memberName(f.problem);
  }
  // Only the two proxy problems can become primary, the residual one first. An occupied port alone
  // gives problems=port7890Occupied and primary=none.
  for (RecoveryProblem wanted : {RecoveryProblem::systemProxyResidual, RecoveryProblem::systemProxyCoexisting})
    if (!diagnosis.primary && diagnosis.problems.contains(wanted)) diagnosis.primary = wanted;
  std::optional<StartupFailureReason> reason;
  // The reason is read for the log line below and does not influence the diagnosis, so a throwing
  // callback costs only that detail.
  try {
    if (ports.failureReason) reason = ports.failureReason();
  } catch (...) {
    appLog(QStringLiteral("[recovery-diagnosis] start failure reason unreadable: ") +
           describeException(std::current_exception()));
  }
  appLog(QStringLiteral("[recovery-diagnosis] pass complete (reason=%1, problems=%2, primary=%3)")
             .arg(reason ? memberName(*reason) : QStringLiteral("null"), names.join(u','),
                  diagnosis.primary ? memberName(*diagnosis.primary) : QStringLiteral("none")));
  co_return diagnosis;
}

}  // namespace

RecoveryDiagnosisService::RecoveryDiagnosisService(AppContext& context, Ports ports)
    : state_(std::make_shared<State>()) {
  state_->context = &context;
  state_->ports = std::move(ports);
}

RecoveryDiagnosisService::~RecoveryDiagnosisService() = default;

// After its wait this touches the state only through the weak pointer, never through the service
// itself, because the service may have been destroyed meanwhile. A pass that throws rethrows to
// its callers and leaves the cache empty, so the next call starts a new pass.
QCoro::Task<RecoveryDiagnosis> RecoveryDiagnosisService::diagnose() {
  std::weak_ptr<State> weak = state_;
  auto s = state_;
  if (s->cache) co_return keptCopy(*s->cache);
  if (s->pending) {
    SharedTask<RecoveryDiagnosis> joined = *s->pending;
    // Dropped before waiting, so that a joined caller does not itself keep the state alive.
    s.reset();
    co_return co_await joined;
  }
  // Clears a mark left by an earlier pass that was invalidated and then threw; otherwise this
  // pass's result would not be cached.
  s->invalidated = false;
  SharedTask<RecoveryDiagnosis> running = SharedTask<RecoveryDiagnosis>::start(pass(s));
  s->pending = running;
  s.reset();
  std::optional<RecoveryDiagnosis> result;
  std::exception_ptr error;
  try {
    result = co_await running;
  } catch (...) {
    error = std::current_exception();
  }
  s = weak.lock();
  // Only the pass still registered as pending may clear that slot and fill the cache.
  if (s && s->pending && s->pending->sameAs(running)) {
    s->pending.reset();
    if (result) {
      // Invalidated meanwhile: answered once, not kept.
      if (s->invalidated) s->invalidated = false;
      else s->cache = result;
    }
  }
  // Either the error or the result is set by now, so the dereference below always has a value.
  if (error) std::rethrow_exception(error);
  co_return *result;
}

// Drops the cached answer at once. A running pass is not stopped, and calls made before it ends
// still join it.
void RecoveryDiagnosisService::invalidate() {
  state_->cache.reset();
  if (state_->pending) state_->invalidated = true;
}

bool RecoveryDiagnosisService::cached() const { return state_->cache.has_value(); }

// Maps the clean-up's outcome and logs it; it starts no retry itself. An exception, including the
// one an empty callback raises when called, ends as failed.
QCoro::Task<RecoveryFixOutcome> fixProxyConflict(std::function<QCoro::Task<ResidualCleanOutcome>()> clean) {
  try {
    auto cleaning = clean();
    switch (co_await std::move(cleaning)) {
      case ResidualCleanOutcome::cleared:
        appLog(QStringLiteral("[recovery-fix] proxy_conflict cleaned residual; auto-retry will follow"));
        co_return RecoveryFixOutcome::applied;
      case ResidualCleanOutcome::needsAdminUnresolved:
        appLog(QStringLiteral("[recovery-fix] proxy_conflict needs admin, unresolved (cancelled / not confirmed) — "
                              "mapping to failed"),
               LogLevel::warning);
        co_return RecoveryFixOutcome::failed;
      case ResidualCleanOutcome::noActionNeeded:
        appLog(QStringLiteral("[recovery-fix] proxy_conflict no-op (managed env / live port / nothing to clean)"));
        co_return RecoveryFixOutcome::notNeeded;
    }
  } catch (...) {
    appLog(QStringLiteral("[recovery-fix] proxy_conflict threw: %1\n").arg(describeException(std::current_exception())),
           LogLevel::warning);
  }
  co_return RecoveryFixOutcome::failed;
}

// The answer is also empty when the pass found only an occupied port, since that never becomes
// primary. An exception from the pass reaches the caller.
QCoro::Task<std::optional<RecoveryProblem>> diagnosePrimaryProblem(AppContext* context) {
  if (!context->has<RecoveryDiagnosisService>()) co_return std::nullopt;
  auto diagnosing = context->require<RecoveryDiagnosisService>().diagnose();
  const RecoveryDiagnosis found = co_await std::move(diagnosing);
  co_return found.primary;
}

}  // namespace quorvex
