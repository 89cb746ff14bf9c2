#include "root/root_pages.h"

#include "core/core_launch.h"
#include "foundation/app_context.h"
#include "screens/home/dashboard_page.h"
#include "screens/home/home_sources.h"
#include "screens/home/live_connection_detail.h"
#include "screens/proxies/connections_page.h"
#include "screens/proxies/logs_page.h"
#include "screens/proxies/providers_page.h"
#include "screens/proxies/proxies_page.h"
#include "screens/proxies/proxies_ports.h"
#include "startup/core_restart.h"
#include "state/app_controller.h"
#include "traffic/connections_sampler.h"

namespace quorvex {


namespace {

QCoro::Task<> restartCore() {
  auto restarting = restartCoreWithTakeover(std::nullopt, true);
  co_await std::move(restarting);
}

// Keeps the sampler running and hands its snapshots to `listener` until the
// returned handle is dropped.
std::shared_ptr<void> followConnections(std::weak_ptr<ConnectionsSampler> weak,
                                        std::function<void(ConnectionsSnapshot)> listener) {
  auto sampler = weak.lock();
  if (!sampler) return nullptr;
  auto handle = std::shared_ptr<void>(new int(0), [weak](int* p) {
    if (auto s = weak.lock()) s->removeWatcher();
    delete p;
  });
  sampler->onChange(std::weak_ptr<void>(handle), [listener](const ConnectionsSamplerState& s) {
    listener(ConnectionsSnapshot{s.connections, s.lastGoodMs, s.failures});
  });
  sampler->addWatcher();
  return handle;
}

// The core calls plus what the proxies pages reach beside the core.
ProxiesPorts proxiesPorts(AppContext& context, AppController& controller, const RootPageDeps& deps) {
  const std::weak_ptr<CoreConnection> link = context.service<CoreLauncher>().connectionPtr();
  ProxiesPorts ports = coreProxiesPorts(link);
  StateContainer* state = &controller.state();
  ports.openProviders = [state, link, push = deps.pushSubPage] {
    if (push) push(new ProvidersPage(*state, coreProvidersPorts(link)));
  };
  ports.restartCore = [] { return restartCore(); };
  std::weak_ptr<ConnectionsSampler> sampler = deps.sampler;
  ports.liveConnectionDetail = [sampler](TrackerInfo record,
                                         std::function<QWidget*(TrackerInfo)> body) -> QWidget* {
    LiveConnectionPorts live;
    live.follow = [sampler](std::function<void(ConnectionsSnapshot)> listener) {
      return followConnections(sampler, std::move(listener));
    };
    live.body = [body](TrackerInfo r, QVariant) { return body(std::move(r)); };
    return new LiveConnectionDetail(std::move(record), {}, std::move(live));
  };
  return ports;
}

}  // namespace

QWidget* defaultPage(AppContext& context, AppController& controller, PageLabel label,
                     const RootPageDeps& deps) {
  const ProxiesPorts ports = proxiesPorts(context, controller, deps);
  switch (label) {
    case PageLabel::dashboard:
      return deps.home ? new DashboardPage(*deps.home) : nullptr;
    case PageLabel::proxies:
      return new ProxiesPage(controller.state(), controller.derived(), ports);
    case PageLabel::connections:
      return new ConnectionsPage(ConnectionsPage::Kind::connections, controller.state(),
                                 deps.sampler, ports);
    case PageLabel::requests:
      return new ConnectionsPage(ConnectionsPage::Kind::requests, controller.state(),
                                 deps.sampler, ports);
    case PageLabel::logs:
      return new LogsPage(controller.state(), ports);
    default:
      return nullptr;
  }
}

}  // namespace quorvex
