/*
 * Decides whether the desktop still points at a dead local proxy of another program, and removes
 * that setting on request. A probe reads the desktop through SystemProxyService, gathers this
 * client's cores and ports, and has judgeDesktopProxy weigh them on a worker; the verdict lands in
 * last_. A clean starts with a fresh probe, then asks the service for a conditional clear and
 * reads the desktop back before it reports success.
 */
#include "tun_proxy/residual_proxy.h"

#include "foundation/app_context.h"
#include "foundation/async/failure.h"
#include "foundation/async/worker.h"
#include "foundation/logging/app_log.h"
#include "tun_proxy/linux_system_proxy_writer.h"
#include "tun_proxy/system_proxy_service.h"
#include "foundation/async/kept_copy.h"

namespace quorvex {

bool isLoopbackProxyHost(const QString& host) {
  const QString h = host.trimmed().toLower();
  return h == QLatin1String("localhost") || h == QLatin1String("::1") || h == QLatin1String("[::1]") ||
         h.startsWith(QLatin1String("127."));
}

ResidualProxyFinding judgeDesktopProxy(const DesktopProxyReading& reading,
                                       const std::function<PortListener(int)>& listener,
                                       const std::function<bool(int)>& ourPort) {
  ResidualProxyFinding found;
  // Leaving here gives the default finding, without host or port. The loopback test comes before
  // the listener is asked, so a remote proxy costs no lookup.
  if (!reading.readable || !reading.enabled || reading.port <= 0 || !isLoopbackProxyHost(reading.host)) return found;
  found.host = reading.host;
  found.port = reading.port;
  switch (listener(reading.port)) {
    case PortListener::ours: return found;
    case PortListener::other: found.state = ConflictState::coexisting; return found;
    case PortListener::none: break;
  }
  // Our own port with nobody on it is this client between a stop and a
  // start, which clears its own setting itself.
  if (!ourPort(reading.port)) found.state = ConflictState::residualThirdParty;
  return found;
}

ResidualProxyProbe::ResidualProxyProbe(AppContext& context, Ports ports)
    : context_(&context), ports_(std::move(ports)) {}

QCoro::Task<ResidualProxyFinding> ResidualProxyProbe::probe() {
  SystemProxyService* service = &context_->service<SystemProxyService>();
  const Ports ports = ports_;
  // A reading that ends after the probe's context went finds nothing to
  // judge with.
  const std::weak_ptr<bool> alive = alive_;
  DesktopProxyReading reading;
  try {
    reading = co_await service->readDesktopProxy();
    if (alive.expired()) co_return ResidualProxyFinding{};
  } catch (...) {
    if (alive.expired()) co_return ResidualProxyFinding{};
    appLog(QStringLiteral("[proxy-conflict] residual probe: desktop proxy unreadable: %1")
               .arg(describeException(std::current_exception())),
           LogLevel::warning);
    // last_ is untouched, so lastState keeps the previous verdict when the desktop cannot be read.
    co_return ResidualProxyFinding{};
  }
  const std::vector<qint64> own = ports.ownCores ? ports.ownCores() : std::vector<qint64>{};
  const std::optional<int> ownPort = ports.ownPort ? ports.ownPort() : std::nullopt;
  const std::optional<int> held = service->heldPort();
  // Who listens is asked of the kernel and of /proc: on a worker, so the
  // scan every 30 s never stalls the window.
  auto judging = runOnWorker([reading, own, ownPort, held] {
    // The job works on its own copies of the inputs. An empty ownPort or held equals no port
    // number, so a missing value claims nothing.
    return judgeDesktopProxy(
        reading, [&own](int port) { return portListener(port, own); },
        [&](int port) { return port == ownPort || port == held; });
  });
  ResidualProxyFinding judged = co_await std::move(judging);
  if (alive.expired()) co_return ResidualProxyFinding{};
  last_ = std::move(judged);
  co_return keptCopy(last_);
}

QCoro::Task<ResidualCleanOutcome> ResidualProxyProbe::cleanResidual() {
  // Probes again instead of using last_, because a program may have begun to listen since.
  const ResidualProxyFinding found = co_await probe();
  if (found.state != ConflictState::residualThirdParty) {
    appLog(QStringLiteral("[proxy-conflict] cleanResidual: nothing to clean (state=%1)").arg(memberName(found.state)));
    co_return ResidualCleanOutcome::noActionNeeded;
  }
  appLog(QStringLiteral("[proxy-conflict] cleanResidual: clearing a residual desktop proxy %1:%2 (no listener)")
             .arg(found.host)
             .arg(found.port));
  SystemProxyService* service = &context_->service<SystemProxyService>();
  const std::optional<DesktopWriteOutcome> cleared =
      co_await service->clearIfPointingAt(QStringLiteral("residual-clean"), found.host, found.port);
  if (!cleared) co_return ResidualCleanOutcome::noActionNeeded;  // it changed meanwhile
  const DesktopProxyReading after = co_await service->readDesktopProxy();
  // A second reading decides here, not the write's verified flag; a different proxy set in the
  // meantime therefore counts as cleared.
  if (after.pointsAt(found.host, found.port) || !cleared->wrote) {
    appLog(QStringLiteral("[proxy-conflict] cleanResidual: %1:%2 is still set after the clear")
               .arg(found.host)
               .arg(found.port),
           LogLevel::warning);
    co_return ResidualCleanOutcome::needsAdminUnresolved;
  }
  last_ = ResidualProxyFinding{};
  co_return ResidualCleanOutcome::cleared;
}

}  // namespace quorvex
