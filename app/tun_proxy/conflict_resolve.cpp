#include "tun_proxy/conflict_resolve.h"

#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
#include "tun_proxy/system_proxy_service.h"

namespace quorvex {

namespace {

// The rescan after a fix; its failure is logged and otherwise ignored.
QCoro::Task<void> safeRescan(SystemProxyService* service) {
  try {
    co_await requestConflictRescan(service);
  } catch (...) {
    appLog(QStringLiteral("[proxy-conflict] resolve: _safeRescan failed: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

QCoro::Task<ResolveOutcome> resolve(SystemProxyService* service) {
  try {
    co_await requestConflictRescan(service);
  } catch (...) {
    appLog(QStringLiteral("[proxy-conflict] resolve: pre-scan failed: %1\n")
               .arg(describeException(std::current_exception())),
           LogLevel::warning);
  }
  SystemProxyPorts& ports = service->ports();
  const ConflictState conflict = ports.conflictState();
  switch (conflict) {
    case ConflictState::clean:
      break;
    case ConflictState::coexisting:
    case ConflictState::residualThirdParty:
      co_return ResolveOutcome::stillConflict;
    case ConflictState::portOccupiedNotOurs:
      co_return ResolveOutcome::stillOccupiedUnknown;
    case ConflictState::portOwnershipUnverified:
      appLog(
          QStringLiteral("[proxy-conflict] resolve: ownership unverified — unproven (TD-042-C)"));
      co_return ResolveOutcome::unproven;
    case ConflictState::managed:
      co_return ResolveOutcome::notApplicable;
    default:
      appLog(QStringLiteral("[proxy-conflict] resolve: state=%1 not clean — not writing "
                            "(default-deny).")
                 .arg(memberName(conflict)));
      co_return ResolveOutcome::notApplicable;
  }

  const ProxyState state = ports.proxyState();
  if (!state.isStart || !state.systemProxy) co_return ResolveOutcome::notApplicable;
  QStringList bypass = mergeBypassList(state.bypass);
  const int port = state.port;
  if (ports.portOwnership(port) == PortOwnership::notOurs) {
    appLog(QStringLiteral("[proxy-conflict] resolve: refusing startProxy — port %1 is not provably "
                          "ours (decision=%2, TD-042). Free the port + reconnect to recover.")
               .arg(port)
               .arg(state.ownership.text()));
    co_return ResolveOutcome::notApplicable;
  }
  if (!service->mayDispatch(QStringLiteral("conflict-fix"), port))
    co_return ResolveOutcome::notApplicable;

  DesktopWriteOutcome written;
  try {
    const QString site = QStringLiteral("conflict-fix");
    written = co_await service->setDesktopProxy(site, port, std::move(bypass));
  } catch (...) {
    appLog(QStringLiteral("[proxy-conflict] resolve: startProxy(conflict-fix) threw (port=%1): %2")
               .arg(port)
               .arg(describeException(std::current_exception())));
    co_return ResolveOutcome::noEffect;
  }
  if (!written.wrote) {
    appLog(QStringLiteral("[proxy-conflict] resolve: startProxy(conflict-fix) reported native "
                          "apply incomplete (wrote=false, port=%1) — noEffect")
               .arg(port));
    co_return ResolveOutcome::noEffect;
  }

  co_await appClock().sleep(kResolveSettleDelay);
  // A write that another program undid at once did not take.
  try {
    const DesktopProxyReading now = co_await service->readDesktopProxy();
    if (!now.pointsAt(QString::fromLatin1(kLoopbackHost), port)) {
      appLog(QStringLiteral("[proxy-conflict] resolve: desktop proxy no longer points at "
                            "127.0.0.1:%1 after the fix — noEffect")
                 .arg(port));
      co_return ResolveOutcome::noEffect;
    }
  } catch (...) {
    appLog(QStringLiteral("[proxy-conflict] resolve: verify threw (port=%1): %2")
               .arg(port)
               .arg(describeException(std::current_exception())));
  }
  safeRescan(service);
  co_return ResolveOutcome::success;
}

}  // namespace

QCoro::Task<void> requestConflictRescan(SystemProxyService* service) {
  auto rescan = service->ports().rescanConflicts;
  const QString reason = QStringLiteral("dashboard");
  co_await rescan(reason);
}

QCoro::Task<ResolveOutcome> attemptResolve(SystemProxyService* service) {
  try {
    co_return co_await resolve(service);
  } catch (...) {
    appLog(QStringLiteral("[proxy-conflict] resolve: attemptResolve threw: ") +
           describeException(std::current_exception()));
  }
  co_return ResolveOutcome::noEffect;
}

}  // namespace quorvex
