#include "root/root_pages.h"

#include "core/core_launch.h"
#include "foundation/app_context.h"
#include "screens/home/dashboard_page.h"
#include "screens/home/home_sources.h"
#include "screens/proxies/connections_page.h"
#include "screens/proxies/logs_page.h"
#include "screens/proxies/proxies_page.h"
#include "screens/proxies/proxies_ports.h"
#include "screens/proxies/traffic/connections_sampler.h"
#include "state/app_controller.h"

namespace quorvex {


QWidget* defaultPage(AppContext& context, AppController& controller, PageLabel label,
                     const RootPageDeps& deps) {
  const std::weak_ptr<CoreConnection> link = context.service<CoreLauncher>().connectionPtr();
  switch (label) {
    case PageLabel::dashboard:
      return deps.home ? new DashboardPage(*deps.home) : nullptr;
    case PageLabel::proxies:
      return new ProxiesPage(controller.state(), controller.derived(), coreProxiesPorts(link));
    case PageLabel::connections:
      return new ConnectionsPage(ConnectionsPage::Kind::connections, controller.state(),
                                 deps.sampler, coreProxiesPorts(link));
    case PageLabel::requests:
      return new ConnectionsPage(ConnectionsPage::Kind::requests, controller.state(),
                                 deps.sampler, coreProxiesPorts(link));
    case PageLabel::logs:
      return new LogsPage(controller.state(), coreProxiesPorts(link));
    default:
      return nullptr;
  }
}

}  // namespace quorvex
