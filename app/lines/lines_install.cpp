/*
 * Joins the line services to the session start, the sign-out, the answers' meta and the
 * controller's state. installLines registers the start, sign-out and meta steps first, then packs
 * its subscriptions into one opaque handle; dropping the handle ends the subscriptions but leaves
 * the registered steps in place. The callbacks hold the services by plain pointer and the
 * controller weakly, so none of them keeps the controller alive. watchLineStandIns works apart
 * from that: it follows the failover manager's published group states and passes on only changes
 * in which line stands in for which.
 */
#include "lines/lines_install.h"

#include <QPropertyNotifier>

#include "account/session_start.h"
#include "account/sign_out_listener.h"
#include "api/api_client.h"
#include "foundation/app_context.h"
#include "lines/delay_store.h"
#include "lines/delay_tests.h"
#include "lines/latency_monitor.h"
#include "lines/line_flows.h"
#include "lines/line_health_check.h"
#include "lines/line_recommendation.h"
#include "lines/line_selection.h"
#include "lines/line_services.h"
#include "lines/policy_refresh.h"
#include "lines/region_failover.h"
#include "state/app_controller.h"

namespace quorvex {

namespace {

// The services are looked up once, here, and the steps keep plain pointers to them, so the
// services must still exist when a sign-out runs.
void addSignOutSteps(AppContext& context, SignOutListener& signOut) {
  LineSelectionService* lines = &context.require<LineSelectionService>();
  RegionFailoverManager* failover = &context.require<RegionFailoverManager>();
  LineRecommendationCoordinator* recommend = &context.require<LineRecommendationCoordinator>();
  SmartSelectionManager* smart = &context.service<SmartSelectionManager>();
  CurrentProxyLatencyMonitor* latency = &context.service<CurrentProxyLatencyMonitor>();
  PolicyRefreshCoordinator* policy = &context.require<PolicyRefreshCoordinator>();
  LineHealthChecker* checker = &context.require<LineHealthChecker>();
  signOut.add(SignOutStep::lineSelection, QStringLiteral("LineSelectionService.reset"),
              [lines] { lines->resetForSignOut(); });
  // The prompts stop with the engine that feeds them.
  signOut.add(SignOutStep::regionFailover, QStringLiteral("RegionFailoverManager.resetForSignOut"),
              [failover, recommend] {
                failover->resetForSignOut();
                recommend->stop();
              });
  signOut.add(SignOutStep::smartSelection, QStringLiteral("SmartSelectionManager.stop"), [smart] { smart->stop(); });
  signOut.add(SignOutStep::latencyMonitor, QStringLiteral("CurrentProxyLatencyMonitor.stop"),
              [latency] { latency->stop(); });
  signOut.add(SignOutStep::policyRefresh, QStringLiteral("PolicyRefreshCoordinator.reset"),
              [policy] { policy->resetForSignOut(); });
  signOut.add(SignOutStep::lineHealthCheck, QStringLiteral("LineHealthChecker.reset"), [checker] { checker->reset(); });
}

}  // namespace

std::shared_ptr<void> installLines(AppContext& context, LinesDeps deps) {
  AppContext* ctx = &context;
  std::shared_ptr<AppController> controller = deps.controller;
  std::weak_ptr<AppController> weak = controller;
  RegionFailoverManager* failover = &context.require<RegionFailoverManager>();
  CurrentProxyLatencyMonitor* latency = &context.service<CurrentProxyLatencyMonitor>();

  // Starting the monitor is followed by one feed of the current state, so its first inputs do not
  // depend on a provider changing later.
  auto startLatency = [latency, weak] {
    latency->start();
    if (auto c = weak.lock()) feedLatencyMonitor(*latency, *c);
  };
  context.require<SessionStartSteps>().addAwaited(SessionStartStep::failoverBoot, QStringLiteral("failover.boot"),
                                                  [ctx, startLatency] { return bootFailover(ctx, startLatency); });
  if (deps.signOut) addSignOutSteps(context, *deps.signOut);

  ApiMetaHooks& meta = context.service<ApiClient>().metaHooks();
  meta.addOwner(ApiMetaStep::sideEffects, QStringLiteral("failover"),
                [ctx](ApiMeta m, ApiMetaAnswer a) { return takeFailoverMeta(ctx, std::move(m), std::move(a)); });
  meta.addOwner(ApiMetaStep::sideEffects, QStringLiteral("sniffer"),
                [](ApiMeta m, ApiMetaAnswer a) { return takeSnifferMeta(std::move(m), std::move(a)); });

  // Members are destroyed in reverse order of declaration: the adoption listeners go first, the
  // run-state notifier last.
  struct Watches {
    QPropertyNotifier running;
    ListenHandle page;
    std::shared_ptr<void> recorder;
    QList<ListenHandle> latencyInputs;
    QList<ListenHandle> adoption;
  };
  auto watch = std::make_shared<Watches>();
  // Without a controller the caller still gets a non-null handle with nothing joined to it; the
  // steps registered above stay.
  if (!controller) return watch;
  // The core's own delay reports reach the store until the handle goes.
  DelayStore* delayStore = &context.require<DelayStore>();
  controller->setDelayRecorder([delayStore](const Delay& report) { delayStore->record(report, DelaySource::passive); });
  // A shared_ptr built from nullptr with a deleter still runs the deleter when its last owner
  // goes. Here that takes the recorder off the controller, if the controller still exists.
  watch->recorder = std::shared_ptr<void>(nullptr, [weak](void*) {
    if (auto c = weak.lock()) c->setDelayRecorder({});
  });
  // Both values are ignored and the state is read afresh, so one generic lambda serves all three
  // providers whatever type they carry.
  auto feedLatency = [latency, weak](const auto&, const auto&) {
    if (auto c = weak.lock()) feedLatencyMonitor(*latency, *c);
  };
  watch->latencyInputs << controller->state().patchClashConfigProvider.listen(feedLatency)
                       << controller->state().groupsProvider.listen(feedLatency)
                       << controller->derived().selectedMapProvider.listen(feedLatency);
  watch->running = controller->derived().isStartProvider.addNotifier([failover, weak] {
    if (auto c = weak.lock()) failover->onVpnRunningChanged(c->derived().readIsStartState());
  });
  // The sweep of the delay bookkeeping follows the lines page; leaving it
  // makes the first group shown the profile's current group.
  DelayAutoManager* delays = &context.service<DelayAutoManager>();
  watch->page = controller->state().currentPageLabelProvider.listen(
      [delays, ctx, weak](const PageLabel& before, const PageLabel& page) {
        if (page == PageLabel::proxies) delays->attach();
        else delays->detach();
        // Going from the lines page to another page stores the group; a move between two other
        // pages fails the first test and stores nothing.
        if (before == PageLabel::proxies && page != PageLabel::proxies) storeFirstGroupAsCurrent(ctx, weak);
      },
      true);
  auto adopt = [ctx, weak, failover](const auto&, const auto&) { adoptCoreChoices(ctx, weak, failover); };
  // Not on a change of profile itself: the groups then still are the
  // previous profile's until its apply ends.
  watch->adoption << controller->state().groupsProvider.listen(adopt)
                  << controller->state().applyPreparingProvider.listen(adopt);
  return watch;
}

std::shared_ptr<void> watchLineStandIns(AppContext& context, std::function<void(LineStandIns)> listener) {
  // Without the manager the listener hears one empty map and the returned handle is null.
  if (!context.has<RegionFailoverManager>()) {
    listener({});
    return nullptr;
  }
  RegionFailoverManager* manager = &context.require<RegionFailoverManager>();
  auto last = std::make_shared<LineStandIns>(lineStandIns(manager->groupStatesView.value()));
  listener(*last);
  const int id = manager->groupStatesView.subscribe([last, listener](const QMap<QString, GroupFailoverSnapshot>& states) {
    LineStandIns next = lineStandIns(states);
    if (next == *last) return;
    *last = next;
    listener(std::move(next));
  });
  // The lifetime token lets the handle outlive the manager: once the manager is gone there is
  // nothing left to unsubscribe from.
  return std::shared_ptr<void>(nullptr, [manager, life = manager->lifetime(), id](void*) {
    if (!life.expired()) manager->groupStatesView.unsubscribe(id);
  });
}

}  // namespace quorvex
