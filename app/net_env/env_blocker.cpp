/*
 * Runs a set of guards side by side over one shared context and returns their findings in order.
 * Each guard passes through a wrapper that turns an exception into "no finding", so one broken
 * guard cannot stop the others. The context answers state questions through getters that may fail,
 * and keeps a single process enumeration that the guards await together.
 */
#include "net_env/env_blocker.h"

#include <QHash>
#include <vector>

#include "foundation/async/clock.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

namespace {

constexpr qint64 kGuardLogQuietMs = 30 * 60 * 1000;

// A guard that keeps throwing would fill the log on every scan.
void logRateLimited(const QString& key, const QString& line) {
  // Shared by all scans of the program. A guard's run and its applicability use separate keys, so
  // a failure in one does not hide the other.
  static QHash<QString, qint64> lastLogged;
  const qint64 now = appClock().monotonicMs();
  auto it = lastLogged.find(key);
  // A dropped line leaves the stamp alone: after a line at minute 0, one at minute 10 is dropped
  // and one at minute 30 is written.
  if (it != lastLogged.end() && now - *it < kGuardLogQuietMs) return;
  lastLogged.insert(key, now);
  appLog(line, LogLevel::warning);
}

template <class T>
std::optional<T> quietly(const std::function<std::optional<T>()>& getter) {
  // A getter that was not supplied and one that throws look the same to a guard: the state is
  // unknown.
  if (!getter) return std::nullopt;
  try {
    return getter();
  } catch (...) {
    return std::nullopt;
  }
}

QCoro::Task<std::optional<EnvBlockerResult>> guarded(std::shared_ptr<EnvBlockerCheck> check,
                                                     std::shared_ptr<EnvBlockerContext> context) {
  const QString id = check->id();
  try {
    // The call itself is inside the try because a guard may throw before it has returned a task.
    auto running = check->run(std::move(context));
    co_return co_await std::move(running);
  } catch (...) {
    logRateLimited(id, QStringLiteral("[env-blocker] check %1 threw (fail-open → null, rate-limited 30m): %2\n")
                           .arg(id, describeException(std::current_exception())));
    co_return std::nullopt;
  }
}

}  // namespace

EnvBlockerContext::EnvBlockerContext(Getters getters, std::optional<SharedTask<ProcessNames>> enumeration,
                                     std::function<QCoro::Task<ProcessNames>()> enumerate)
    : getters_(std::move(getters)), enumeration_(std::move(enumeration)), enumerate_(std::move(enumerate)) {}

std::optional<ConflictState> EnvBlockerContext::conflict() const { return quietly(getters_.conflict); }
std::optional<CoreStatus> EnvBlockerContext::coreStatus() const { return quietly(getters_.coreStatus); }
std::optional<bool> EnvBlockerContext::started() const { return quietly(getters_.started); }

SharedTask<ProcessNames> EnvBlockerContext::processEnumeration() {
  // The task is stored before anyone waits on it, so guards that ask while it runs share one
  // enumeration.
  if (!enumeration_)
    enumeration_ = SharedTask<ProcessNames>::start(enumerate_ ? enumerate_() : enumerateProcessNames());
  return *enumeration_;
}

QCoro::Task<QStringList> EnvBlockerContext::processNames() {
  const ProcessNames names = co_await processEnumeration();
  co_return names.names;
}

QCoro::Task<QStringList> EnvBlockerContext::securityProducts() { co_return QStringList(); }

QCoro::Task<QStringList> EnvBlockerContext::rivalProxyApps() {
  const QStringList names = co_await processNames();
  co_return names.isEmpty() ? QStringList() : matchRivalClients(names);
}

QList<FindingPriority> blockerPriorities(const EnvBlockerChecks& checks) {
  QList<FindingPriority> out;
  for (const auto& check : checks) out << FindingPriority{check->id(), check->priority()};
  return out;
}

// Both parameters are taken by value: the coroutine's own copies keep the guards and the context
// alive while it is suspended.
QCoro::Task<QList<EnvBlockerResult>> runAll(EnvBlockerChecks checks, std::shared_ptr<EnvBlockerContext> context) {
  std::vector<QCoro::Task<std::optional<EnvBlockerResult>>> started;
  for (const auto& check : checks) {
    // Stays false when isApplicable() throws, which skips the guard.
    bool applicable = false;
    try {
      applicable = check->isApplicable();
    } catch (...) {
      logRateLimited(check->id() + QStringLiteral(".isApplicable"),
                     QStringLiteral("[env-blocker] check %1 isApplicable threw (fail-open → skip, "
                                    "rate-limited 30m): %2\n")
                         .arg(check->id(), describeException(std::current_exception())));
    }
    // Eager: each is running before the next starts.
    if (applicable) started.push_back(guarded(check, context));
  }
  QList<EnvBlockerResult> found;
  // Results are collected in the order the guards were started, whichever ends first; the sort
  // below then sets the final order.
  for (auto& task : started)
    if (std::optional<EnvBlockerResult> result = co_await std::move(task)) found << *result;
  sortFindings(found, blockerPriorities(checks));
  co_return found;
}

}  // namespace quorvex
