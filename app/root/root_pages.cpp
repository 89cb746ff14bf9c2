#include "root/root_pages.h"

#include "core/core_launch.h"
#include "foundation/app_context.h"
#include "screens/proxies/connections_page.h"
#include "screens/proxies/logs_page.h"
#include "screens/proxies/proxies_page.h"
#include "screens/proxies/proxies_ports.h"
#include "screens/proxies/traffic/connections_sampler.h"
#include "state/app_controller.h"

namespace quorvex {


QWidget* defaultPage(AppContext& context, AppController& controller, PageLabel label,
                     std::shared_ptr<ConnectionsSampler> sampler) {
  const std::weak_ptr<CoreConnection> link = context.service<CoreLauncher>().connectionPtr();
  switch (label) {
    case PageLabel::proxies:
      return new ProxiesPage(controller.state(), controller.derived(), coreProxiesPorts(link));
    case PageLabel::connections:
      return new ConnectionsPage(ConnectionsPage::Kind::connections, controller.state(),
                                 sampler, coreProxiesPorts(link));
    case PageLabel::requests:
      return new ConnectionsPage(ConnectionsPage::Kind::requests, controller.state(),
                                 sampler, coreProxiesPorts(link));
    case PageLabel::logs:
      return new LogsPage(controller.state(), coreProxiesPorts(link));
    default:
      return nullptr;
  }
}

}  // namespace quorvex
