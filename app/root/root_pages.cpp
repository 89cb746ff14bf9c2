/*
 * Builds the widget for a navigation label and the bundle of callbacks that the proxies,
 * connections, requests and logs pages share. defaultPage first fills that bundle through
 * proxiesPorts, then picks the page; the shop takes payment and seat views instead. The callbacks
 * hold the controller and the sampler weakly, but keep plain pointers to the controller's state
 * and the context's services, so the pages must not outlive those.
 */
#include "root/root_pages.h"

#include "account/login_first.h"
#include "core/core_launch.h"
#include "foundation/port_audit.h"
#include "profiles/profile_http.h"
#include "profiles/profile_services.h"
#include "profiles/profile_store_ops.h"
#include "profiles/subscription_service.h"
#include "root/compose_diagnostics.h"
#include "root/compose_lines.h"
#include "root/compose_payment.h"
#include "root/compose_shop_page.h"
#include "root/compose_shop_seats.h"
#include "root/root_gate.h"
#include "foundation/app_context.h"
#include "screens/home/dashboard_page.h"
#include "screens/home/home_sources.h"
#include "screens/home/live_connection_detail.h"
#include "screens/home/status_card/status_card_controller.h"
#include "screens/proxies/connections_page.h"
#include "screens/proxies/logs_page.h"
#include "screens/proxies/providers_page.h"
#include "screens/proxies/proxies_page.h"
#include "screens/proxies/proxies_ports.h"
#include "platform/file_chooser.h"
#include "shell/desktop/file_picker.h"
#include "shell/desktop/log_export.h"
#include "screens/proxies/routing_settings_page.h"
#include "screens/shop/shop_page_views.h"
#include "state/app_controller.h"
#include "state/forced_apply.h"
#include "traffic/connections_sampler.h"

namespace quorvex {


namespace {

// The proxies page's refresh: the managed profile's fetch (joining one in
// flight) and whether the core took it.
// The failure card's reload: the selected profile applied again, forced.
QCoro::Task<LineReloadResult> reloadSelectedProfile(std::weak_ptr<AppController> weak) {
  // The weak handle is passed on as it is, so this coroutine does not itself keep the controller
  // alive while it waits.
  const ConfigApplyOutcome outcome = co_await applyForced(std::move(weak));
  co_return LineReloadResult{memberName(outcome), isAppliedOutcome(outcome)};
}

LineRefreshResult lineRefreshResultOf(const ConfigFetchOutcome& outcome) {
  // An error decides before the apply state is looked at: a fetch with an error is reported as
  // failed even if its state says applied.
  if (outcome.error) return LineRefreshResult{LineRefreshOutcome::failed, *outcome.error};
  switch (outcome.applyState) {
    case ApplyObservation::applied: return LineRefreshResult{LineRefreshOutcome::updated, {}};
    case ApplyObservation::notApplied: return LineRefreshResult{LineRefreshOutcome::downloadedNotApplied, {}};
    // Neither state tells whether the core took the file, so both leave the switch and are
    // reported as savedPending, not as a failure.
    case ApplyObservation::indeterminate:
    case ApplyObservation::notObserved: break;
  }
  return LineRefreshResult{LineRefreshOutcome::savedPending, {}};
}

QCoro::Task<LineRefreshResult> refreshLineConfiguration(SubscriptionService* subscriptions) {
  co_return lineRefreshResultOf(co_await fetchManagedConfig(subscriptions));
}

// Keeps the sampler running and hands its snapshots to `listener` until the
// returned handle is dropped.
std::shared_ptr<void> followConnections(std::weak_ptr<ConnectionsSampler> weak,
                                        std::function<void(ConnectionsSnapshot)> listener) {
  auto sampler = weak.lock();
  // With the sampler gone the caller gets a null handle and the listener is never called.
  if (!sampler) return nullptr;
  // The int carries no meaning; the deleter is what counts. When the last copy of the handle goes,
  // it takes back the addWatcher call below. With two followers there are two such calls, and
  // dropping one handle undoes just one of them.
  auto handle = std::shared_ptr<void>(new int(0), [weak](int* p) {
    if (auto s = weak.lock()) s->removeWatcher();
    delete p;
  });
  // The sampler is given the handle weakly, as a sign of whether the listener is still wanted. A
  // strong copy held there could keep the watcher from ever being removed.
  sampler->onChange(std::weak_ptr<void>(handle), [listener](const ConnectionsSamplerState& s) {
    listener(ConnectionsSnapshot{s.connections, s.lastGoodMs, s.failures});
  });
  // Called after the listener is registered, so a change caused by adding the watcher would not be
  // lost.
  sampler->addWatcher();
  return handle;
}

// The providers page's core calls, the file chooser and the groups' refresh.
ProvidersPorts providersPorts(std::weak_ptr<CoreConnection> link, FilePickerService* picker,
                              std::weak_ptr<AppController> owner) {
  ProvidersPorts ports = coreProvidersPorts(std::move(link));
  // A provider's replacement content, bounded like a downloaded profile.
  ports.pickFile = [picker] { return pickFileBytes(picker, kMaxProfileBodyBytes); };
  // Does nothing once the controller is gone, so a providers page still open at shutdown can call
  // it.
  ports.scheduleUpdateGroups = [owner] {
    if (auto controller = owner.lock()) controller->scheduleUpdateGroups();
  };
  return ports;
}

// The core calls plus what the proxies pages reach beside the core.
// The live detail of one connection over the sampler's snapshots.
LiveConnectionPorts liveConnectionPorts(std::weak_ptr<ConnectionsSampler> sampler,
                                        std::function<QWidget*(TrackerInfo)> body) {
  LiveConnectionPorts live;
  live.follow = [sampler](std::function<void(ConnectionsSnapshot)> listener) {
    return followConnections(sampler, std::move(listener));
  };
  // The second argument is ignored: the body is built from the connection record alone.
  live.body = [body](TrackerInfo r, QVariant) { return body(std::move(r)); };
  return live;
}

ProxiesPorts proxiesPorts(AppContext& context, AppController& controller, const RootPageDeps& deps) {
  // Kept weakly, so open pages do not hold the core connection alive.
  const std::weak_ptr<CoreConnection> link = context.service<CoreLauncher>().connectionPtr();
  ProxiesPorts ports = coreProxiesPorts(link);
  joinLineSelection(context, ports);
  StateContainer* state = &controller.state();
  FilePickerService* picker = &context.require<FilePickerService>();
  std::weak_ptr<AppController> owner = controller.shared_from_this();
  // The providers page's ports are audited once, as the root fills them.
  context.service<PortAudit>().check(QStringLiteral("ProvidersPorts"), providersPorts(link, picker, owner));
  // Each opening builds a fresh set of ports in the same way as the audited one. Without a
  // pushSubPage callback no page is created.
  ports.openProviders = [state, link, picker, owner, push = deps.pushSubPage] {
    if (push) push(new ProvidersPage(*state, providersPorts(link, picker, owner)));
  };
  ports.exportLogs = [state, picker] {
    // The log list and the date are read when the export is asked for, not when the page is built.
    return exportLogEntries(picker, state->logsProvider.value().toFixedList(), QDate::currentDate());
  };
  ports.restartCore = manualCoreRestart(context);
  AppContext* ctx = &context;
  ports.saveProfile = [ctx](Profile profile) { return storeInConnectedProfileList(ctx, std::move(profile)); };
  SubscriptionService* subscriptions = &context.service<SubscriptionService>();
  ports.refreshLines = [subscriptions] { return refreshLineConfiguration(subscriptions); };
  ports.lineConfigFailure = [] { return registeredStartFailure(); };
  ports.clearLineConfigFailures = [] { clearRegisteredStartFailures(); };
  std::weak_ptr<AppController> weak = controller.shared_from_this();
  // Holds the controller weakly: a reload asked for from a page does not extend the controller's
  // life.
  ports.reloadLineConfig = [weak] { return reloadSelectedProfile(weak); };
  std::weak_ptr<ConnectionsSampler> sampler = deps.sampler;
  ports.liveConnectionDetail = [sampler](TrackerInfo record,
                                         std::function<QWidget*(TrackerInfo)> body) -> QWidget* {
    return new LiveConnectionDetail(std::move(record), {}, liveConnectionPorts(sampler, std::move(body)));
  };
  // The real body is supplied by the page that opens a detail, so the audit passes a placeholder
  // returning null.
  context.require<PortAudit>().check(QStringLiteral("LiveConnectionPorts"),
                                     liveConnectionPorts(sampler, [](TrackerInfo) -> QWidget* { return nullptr; }));
  DerivedState* derived = &controller.derived();
  // groupPorts is a copy made at this point. It contains the callbacks assigned above but not
  // openRoutingSettings itself, which is still unset while the copy is made. A port the routing
  // page needs therefore has to be assigned before this line.
  ports.openRoutingSettings = [state, derived, groupPorts = ports, push = deps.pushSubPage] {
    if (push) push(new RoutingSettingsPage(*state, *derived, groupPorts, push));
  };
  context.require<PortAudit>().check(QStringLiteral("ProxiesPorts"), ports);
  return ports;
}

}  // namespace

QWidget* defaultPage(AppContext& context, AppController& controller, PageLabel label,
                     const RootPageDeps& deps, QWidget* parent) {
  // Built on each call and before the label is looked at, so the services that proxiesPorts
  // requires must exist even for the dashboard or a label that gives no page.
  const ProxiesPorts ports = proxiesPorts(context, controller, deps);
  switch (label) {
    case PageLabel::dashboard:
      // Null without the home sources, as for a label not handled here; callers have to accept a
      // null page.
      return deps.home ? new DashboardPage(*deps.home, parent) : nullptr;
    case PageLabel::proxies:
      return new ProxiesPage(controller.state(), controller.derived(), ports, parent);
    case PageLabel::connections:
      return new ConnectionsPage(ConnectionsPage::Kind::connections, controller.state(),
                                 deps.sampler, ports, parent);
    case PageLabel::requests:
      return new ConnectionsPage(ConnectionsPage::Kind::requests, controller.state(),
                                 deps.sampler, ports, parent);
    case PageLabel::logs:
      return new LogsPage(controller.state(), ports, parent);
    case PageLabel::shop: {
      ShopPageViews views;
      fillPaymentViews(context, views);
      StatusCardController* cards = deps.home ? deps.home->statusCards : nullptr;
      std::function<void()> openMembers;
      // Set only when the home sources have a status card controller; otherwise the seat views
      // receive an empty function.
      if (cards) openMembers = [cards] { cards->openWebPage(QStringLiteral("/user"), QStringLiteral("seat")); };
      fillSeatViews(context, views, std::move(openMembers));
      // The views are moved in last, after both the payment and the seat parts have been filled.
      return buildShopPage(context, controller, deps.home, deps.accountRefresh, deps.lifecycle, std::move(views),
                           parent);
    }
    default:
      return nullptr;
  }
}

}  // namespace quorvex
