/*
 * Writes the system proxy again on the user's request and tells them how it went. One run checks
 * the gate against live answers from the service's ports, calls applySystemProxy, then stores the
 * outcome in the shared State and shows a notice. The coroutine holds that State itself, so it can
 * outlast the card.
 */
#include "tun_proxy/system_proxy_reapply.h"

#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "tun_proxy/linux_system_proxy_writer.h"
#include "tun_proxy/log_text.h"
#include "tun_proxy/system_proxy_service.h"

namespace quorvex {

// Only an explicit notOurs verdict closes the gate on the port's side; any other verdict lets the
// write go ahead.
bool canReapplySystemProxy(const ProxyState& state, bool tun, bool managed, PortOwnership verdict) {
  return state.isStart && state.systemProxy && !tun && !managed &&
         verdict != PortOwnership::notOurs;
}

SystemProxyReapplyCard::SystemProxyReapplyCard(SystemProxyService& service)
    : service_(&service), state_(std::make_shared<State>()) {}

SystemProxyReapplyCard::~SystemProxyReapplyCard() {
  dispose();
}

// The destructor comes here too. The running coroutine reads this flag before it stores a result
// or shows a notice.
void SystemProxyReapplyCard::dispose() {
  state_->shown = false;
}

// An outcome belongs to one port and one run; a change of the bypass list alone keeps it.
void SystemProxyReapplyCard::proxyStateChanged(const ProxyState& previous, const ProxyState& next) {
  if (previous.port != next.port || previous.isStart != next.isStart) state_->lastOk.reset();
}

QCoro::Task<void> SystemProxyReapplyCard::reapplySystemProxyFromDiagnostics() {
  return run(service_, state_);
}

QCoro::Task<void> SystemProxyReapplyCard::run(SystemProxyService* service,
                                              std::shared_ptr<State> state) {
  if (state->busy) co_return;
  SystemProxyPorts& ports = service->ports();
  const ProxyState s = ports.proxyState();
  const bool tun = ports.realTunEnabled();
  const bool managed = ports.conflictState() == ConflictState::managed;
  // Asked at the click, since the state may have changed after the button was drawn. Leaving here
  // happens before busy is raised, so the next tap is judged afresh.
  if (!canReapplySystemProxy(s, tun, managed, ports.portOwnership(s.port))) {
    appLog(QStringLiteral("[proxy] diag-reapply skipped — gate closed at click (isStart=%1 "
                          "systemProxy=%2 tun=%3 managed=%4 needsPriv=false port=%5)")
               .arg(boolText(s.isStart), boolText(s.systemProxy), boolText(tun), boolText(managed))
               .arg(s.port));
    ports.showNotice(
        localizedMessage(QStringLiteral("Not in system proxy mode, or the port is in use; skipped"),
                         QStringLiteral("systemProxyReapplySkipped")),
        std::chrono::seconds(4));
    co_return;
  }
  // Raised before the first wait, so a second tap during the write returns at the top.
  state->busy = true;
  const QString site = QStringLiteral("diag-reapply");
  QStringList bypass = mergeBypassList(s.bypass);
  const SystemProxyApplyResult r =
      co_await service->applySystemProxy(site, s.port, std::move(bypass));
  if (!service->mayShowResult(site)) co_return;
  if (!state->shown) co_return;
  state->busy = false;
  state->lastOk = r.ok;
  state->unanswered = r.noResponse;
  if (r.ok)
    ports.showNotice(localizedMessage(QStringLiteral("System proxy applied again"),
                                      QStringLiteral("systemProxyReapplied")),
                     std::chrono::seconds(3));
  else
    ports.showNotice(
        localizedMessage(
            QStringLiteral("Applying again did not fully succeed; use the virtual adapter instead, "
                           "or restart the app or the computer and try again"),
            QStringLiteral("systemProxyReapplyPartial")),
        std::chrono::seconds(6));
}

}  // namespace quorvex
