#include "root/compose_lines.h"

#include <QRandomGenerator>
#include <QTimer>

#include "foundation/port_audit.h"
#include "account/auth_service.h"
#include "account/session_start.h"
#include "account/sign_out_listener.h"
#include "api/api_client.h"
#include "apply/apply_pipeline.h"
#include "config_build/apply_records.h"
#include "config_build/build_preferences.h"
#include "core/core_action.h"
#include "core/core_calls.h"
#include "core/core_delay.h"
#include "core/core_launch.h"
#include "foundation/app_context.h"
#include "foundation/app_version.h"
#include "foundation/async/clock.h"
#include "foundation/async/failure.h"
#include "foundation/async/shared_task.h"
#include "foundation/logging/app_log.h"
#include "lines/account_status.h"
#include "lines/delay_store.h"
#include "lines/delay_tests.h"
#include "lines/line_health_check.h"
#include "lines/line_recommendation.h"
#include "lines/line_selection.h"
#include "lines/line_selection_session.h"
#include "lines/line_services.h"
#include "lines/line_flows.h"
#include "lines/lines_install.h"
#include "lines/policy_refresh.h"
#include "lines/proxy_probe.h"
#include "lines/region_failover.h"
#include "platform/preferences_store.h"
#include "profiles/profile_services.h"
#include "profiles/profile_store_ops.h"
#include "profiles/subscription_service.h"
#include "screens/account/account_entries.h"
#include "screens/account/account_ports.h"
#include "screens/lines/failover_diagnostics_page.h"
#include "screens/lines/line_prompts.h"
#include "screens/proxies/delay_test_link.h"
#include "screens/proxies/proxies_ports.h"
#include "secure_storage/secure_storage.h"
#include "state/app_controller.h"
#include "state/app_lifecycle.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/dialogs/run_guarded.h"
#include "ui_common/toast/toast_host.h"

namespace quorvex {

namespace {
// The failover page's reads and writes over the manager that stands now.
FailoverDiagnosticsPorts failoverDiagnosticsPorts(AppContext* ctx) {
  FailoverDiagnosticsPorts ports;
  RegionFailoverManager* failover = &ctx->require<RegionFailoverManager>();
  PreferencesStore* prefs = &ctx->service<PreferencesStore>();
  ports.storedUserToggle = [prefs] { return prefs->getBool(policy_keys::userToggle); };
  ports.saveUserToggle = [prefs, failover](bool on) { return saveFailoverUserToggle(prefs, failover, on); };
  // The heartbeat's answer carries the service's switches; its meta owner stores them.
  ports.refreshServerState = [ctx]() -> QCoro::Task<> {
    return [](AppContext* ctx) -> QCoro::Task<> {
      co_await ctx->service<ApiClient>().get(QStringLiteral("/client-api/v1/system/heartbeat"));
    }(ctx);
  };
  return ports;
}

}  // namespace

std::shared_ptr<void> composeLines(AppContext& context, std::shared_ptr<AppController> controller,
                                   SignOutListener& signOut) {
  AppContext* ctx = &context;
  Clock* clock = &context.service<ClockService>().clock();
  std::weak_ptr<AppController> weak = controller;
  std::weak_ptr<CoreConnection> link = context.service<CoreLauncher>().connectionPtr();
  AuthService* auth = &context.service<AuthService>();

  // Each service takes its ports at construction and is installed at once.
  // The failover manager and the switcher reach the line selection, made
  // after them, through the context when they call it.
  PortAudit& audit = context.service<PortAudit>();
  SecureStorage* storage = &context.service<SecureStorage>();
  PreferencesStore* prefs = &context.service<PreferencesStore>();
  ConfigChangeListeners& changes = context.service<SubscriptionService>().changeListeners();
  // One store of delays for the pages, the core's own reports and the
  // delay tests; the tests ask the core with its 5 s wait, 6 s at most.
  DelayStore& store = context.install<DelayStore>(
      std::make_unique<DelayStore>(controller->state().delayDataSourceProvider, *clock));
  DelayTestPorts delayPorts = delayTestPortsOn(controller->state(), controller->derived(),
                                              [link](QString name, QString url) {
                                                return testProxyDelay(link, std::move(name), std::move(url),
                                                                      std::chrono::milliseconds(5000),
                                                                      std::chrono::milliseconds(6000));
                                              });
  audit.check(QStringLiteral("DelayTestPorts"), delayPorts);
  DelayAutoManager* delays =
      &context.install<DelayAutoManager>(std::make_unique<DelayAutoManager>(*clock, std::move(delayPorts), &store));
  DelayStore* delayStore = &store;
  changes.addReplaced(QStringLiteral("DelayAutoManager.invalidateSession"), [delays] { delays->invalidateSession(); });
  // The health check and the recommendation both read these.
  const std::function<bool()> proxyRunning = [weak] {
    auto c = weak.lock();
    return c && c->derived().readIsStartState();
  };
  const DelayTestPorts stateReads = delayTestPortsOn(controller->state(), controller->derived(), {});
  LineRecommendationStatePorts remembered = recommendationStateIn(prefs);
  audit.check(QStringLiteral("LineRecommendationStatePorts"), remembered);

  // What the engine cannot mend itself is offered to the user.
  LineSwitchPorts sw;
  sw.captureTicket = [ctx] { return ctx->require<LineSelectionService>().captureSelectionTicket(); };
  sw.select = [ctx](QString group, QString proxy, SelectionTicket ticket) {
    return ctx->require<LineSelectionService>().userSelect(std::move(group), std::move(proxy), false, ticket);
  };
  sw.notify = [](QString text) { showToast(text); };
  sw.state = remembered;
  audit.check(QStringLiteral("LineSwitchPorts"), sw);
  LineSwitchCoordinator& switcher =
      context.install<LineSwitchCoordinator>(std::make_unique<LineSwitchCoordinator>(*clock, std::move(sw)));
  LineRecommendationPorts rc;
  rc.proxyRunning = proxyRunning;
  rc.accountBlock = [auth, clock]() -> std::optional<QString> {
    const AccountBlock block = describeAccountBlock(auth->currentUser(), std::nullopt, clock->nowMs() / 1000);
    if (block.usable || !block.kind) return std::nullopt;
    return accountBlockKindName(*block.kind);
  };
  rc.groups = stateReads.groups;
  rc.realTestUrl = stateReads.realTestUrl;
  rc.freshDelay = [delays, delayStore](QString url, QString line) -> std::optional<int> {
    if (!delays->isRecentSuccess(url, line)) return std::nullopt;
    return delayStore->delayOf(url, line);
  };
  rc.freshDelayAnyUrl = [delays, weak](QString line) -> std::optional<int> {
    auto c = weak.lock();
    if (!c) return std::nullopt;
    return freshestDelayOf(c->state().delayDataSourceProvider.value(), line,
                           [delays, line](const QString& url) { return delays->isRecentSuccess(url, line); });
  };
  rc.showPrompt = [](RecommendationPrompt prompt) { return showRecommendationDialog(std::move(prompt)); };
  rc.closePrompt = [] { closeRecommendationDialog(); };
  // Never over another of the client's dialogs: asked again once it closes.
  rc.canShowPrompt = [ctx] {
    QWidget* window = ctx->service<DialogHostService>().window();
    if (!window || !window->isVisible()) return false;
    const QList<DialogRoute*> open = DialogRoute::openRoutes(window);
    if (open.isEmpty()) return true;
    QObject::connect(open.last(), &DialogRoute::finished, window, [ctx, window] {
      QTimer::singleShot(0, window, [ctx] {
        if (ctx->has<LineRecommendationCoordinator>()) ctx->require<LineRecommendationCoordinator>().evaluate();
      });
    }, Qt::SingleShotConnection);
    return false;
  };
  rc.openLineList = [weak] {
    if (auto c = weak.lock()) c->state().currentPageLabelProvider.set(PageLabel::proxies);
  };
  rc.state = remembered;
  // The dialog is the screens' to give: until then a recommendation waits.
  audit.check(QStringLiteral("LineRecommendationPorts"), rc);
  LineRecommendationCoordinator* recommend = &context.install<LineRecommendationCoordinator>(
      std::make_unique<LineRecommendationCoordinator>(*clock, switcher, std::move(rc)));

  RegionFailoverPorts fp;
  fp.probe = [link, clock](QString proxy, QStringList urls, qint64 timeoutMs) {
    return probeProxyAlive(link, std::move(proxy), std::move(urls), timeoutMs, clock);
  };
  fp.select = [ctx](QString group, QString proxy, std::function<bool()> stillWanted) {
    return ctx->require<LineSelectionService>().automaticSelect(std::move(group), std::move(proxy),
                                                                 std::move(stillWanted));
  };
  fp.proxyRunning = [weak] {
    auto c = weak.lock();
    return c && c->derived().readIsStartState();
  };
  fp.scopeInputs = [weak] {
    FailoverScopeInputs in;
    auto c = weak.lock();
    if (!c) return in;
    in.mode = c->state().patchClashConfigProvider.value().mode;
    in.groups = c->state().groupsProvider.value();
    if (const std::optional<Profile> profile = currentProfileOf(c->state()))
      for (const auto& [group, proxy] : profile->selectedMap) in.selectedMap.insert(group, proxy);
    return in;
  };
  fp.random = [](int lo, int hi) { return QRandomGenerator::global()->bounded(lo, hi + 1); };
  fp.severe = [recommend, ctx](FailoverSevereEvent e) {
    recommend->requestRecommendation(recommendationFor(e, ctx->require<RegionFailoverManager>().lineIdByProxy()));
  };
  fp.notify = [](QString text) { showToast(text); };
  fp.networkQuiet = [recommend](QString reason) { recommend->networkQuiet(reason); };
  fp.deadCandidate = [recommend](QString, qint64 lineId, QString name) { recommend->markCandidateDead(lineId, name); };
  fp.saveSidecarMap = [storage](Json map) { SharedTask<>::start(storage->saveFailoverSidecarMap(std::move(map))); };
  fp.saveProtocolMap = [storage](Json map) { SharedTask<>::start(storage->saveFailoverProtocolMap(std::move(map))); };
  fp.saveUserEnabled = [prefs](bool on) {
    auto storing = prefs->setBool(policy_keys::userToggle, on);
    Q_UNUSED(storing);
  };
  fp.saveControlFlags = [prefs](bool killSwitch, bool globalPause) {
    auto storing = prefs->setValues({{policy_keys::killSwitch, killSwitch}, {policy_keys::globalPause, globalPause}});
    Q_UNUSED(storing);
  };
  fp.userSelectionInFlight = [ctx](const QString& group) {
    return ctx->require<LineSelectionService>().userSelectionInFlight(group);
  };
  audit.check(QStringLiteral("RegionFailoverPorts"), fp);
  RegionFailoverManager& manager =
      context.install<RegionFailoverManager>(std::make_unique<RegionFailoverManager>(*clock, std::move(fp)));
  RegionFailoverManager* failover = &manager;

  LineSelectionPorts sp;
  sp.captureTicket = [auth, weak]() -> std::optional<SelectionTicket> {
    auto c = weak.lock();
    if (!c || auth->authState() != AuthState::authenticated) return std::nullopt;
    const std::optional<qint64> id = c->state().currentProfileIdProvider.value();
    if (!id) return std::nullopt;
    return SelectionTicket{qint64(auth->currentGeneration()), *id};
  };
  sp.ticketValid = [auth, weak](const SelectionTicket& ticket) {
    auto c = weak.lock();
    return c && auth->authState() == AuthState::authenticated && qint64(auth->currentGeneration()) == ticket.generation &&
           c->state().currentProfileIdProvider.value() == ticket.profileId;
  };
  sp.persistedSelection = [weak](const QString& group) -> std::optional<QString> {
    auto c = weak.lock();
    if (!c) return std::nullopt;
    const std::optional<Profile> profile = currentProfileOf(c->state());
    if (!profile || !profile->selectedMap.contains(group)) return std::nullopt;
    return profile->selectedMap.value(group);
  };
  sp.persistSelection = [ctx, weak](QString group, std::optional<QString> proxy) {
    // The user's own choice for a group ends a recommendation for it.
    if (ctx->has<LineRecommendationCoordinator>())
      ctx->require<LineRecommendationCoordinator>().onManualGroupChange(group, proxy.value_or(QString()));
    return persistSelection(ctx, weak, std::move(group), std::move(proxy));
  };
  sp.sessionToken = [link]() -> SessionToken {
    auto connection = link.lock();
    return connection ? connection->currentSessionToken() : SessionToken();
  };
  sp.sendFenced = [link](QString group, QString proxy, Json fence, SessionToken token, std::function<bool()> guard,
                         std::chrono::milliseconds timeout) {
    return sendFencedChangeProxy(link, std::move(group), std::move(proxy), std::move(fence), std::move(token),
                                 std::move(guard), timeout);
  };
  sp.sideEffects = [link, weak, failover, life = failover->lifetime(), clock](QString group, QString proxy, bool user) {
    return switchSideEffects(link, weak, failover, life, clock, std::move(group), std::move(proxy), user);
  };
  sp.scheduleGroupsRefresh = [weak](std::function<bool()> stillValid) {
    auto c = weak.lock();
    if (c && stillValid()) c->scheduleUpdateGroups();
  };
  sp.notify = [](QString text) { showToast(text); };
  audit.check(QStringLiteral("LineSelectionPorts"), sp);
  context.install<LineSelectionService>(
      std::make_unique<LineSelectionService>(context.service<LineSelectionSession>(), std::move(sp)));

  PolicyRefreshPorts rp;
  rp.fetch = [ctx]() -> QCoro::Task<ApiEnvelope> {
    return ctx->service<ApiClient>().get(QStringLiteral("/client-api/v1/subscription/failover-policy"));
  };
  rp.saveScope = [storage](Json scope) { return storage->saveFailoverPolicyScope(std::move(scope)); };
  audit.check(QStringLiteral("PolicyRefreshPorts"), rp);
  context.install<PolicyRefreshCoordinator>(
      std::make_unique<PolicyRefreshCoordinator>(manager, *clock, *prefs, std::move(rp)));

  CurrentProxyLatencyMonitor* latency = &context.service<CurrentProxyLatencyMonitor>();
  latency->attach(*clock, manager);

  changes.addRenames(QStringLiteral("RegionFailoverManager.applyProxyRename"),
                     [failover](const ConfigChangeListeners::Renames& renames) { failover->applyProxyRename(renames); });

  // The diagnosis page's line health check: raw probes of the current line
  // and two candidates through the core.
  LineHealthPorts hp;
  hp.accountBlock = [auth, clock]() -> std::optional<LineHealthAccountBlock> {
    const AccountBlock block = describeAccountBlock(auth->currentUser(), std::nullopt, clock->nowMs() / 1000);
    if (block.usable) return std::nullopt;
    return LineHealthAccountBlock{block.title, block.hint};
  };
  hp.proxyRunning = proxyRunning;
  hp.groups = stateReads.groups;
  hp.selections = stateReads.selections;
  hp.realTestUrl = stateReads.realTestUrl;
  hp.currentGroupName = [weak]() -> std::optional<QString> {
    auto c = weak.lock();
    const std::optional<Profile> profile = c ? currentProfileOf(c->state()) : std::nullopt;
    return profile ? profile->currentGroupName : std::nullopt;
  };
  hp.nodeIdOf = [failover](QString line) -> std::optional<qint64> {
    const qint64 id = failover->lineIdByProxy().value(line, 0);
    if (id < 1) return std::nullopt;
    return id;
  };
  hp.knownDelay = [delayStore](QString url, QString line) { return delayStore->delayOf(url, line); };
  hp.probe = [link](QString line, QString url, qint64 limitMs) {
    const auto limit = std::chrono::milliseconds(limitMs);
    return testProxyDelay(link, std::move(line), std::move(url), limit, limit);
  };
  hp.recordDelay = [delayStore](QString url, QString line, int rawMs) -> std::optional<int> {
    delayStore->record(Delay{line, url, rawMs}, DelaySource::manual);
    return delayStore->delayOf(url, line);
  };
  hp.deadRecently = [recommend](QString, QString line) { return recommend->deadRecently(line); };
  hp.switchedAway = [remembered, failover, clock](QString, QString line) {
    return switchedAwayRecently(remembered.read(), failover->lineIdByProxy().value(line, 0), clock->nowMs());
  };
  audit.check(QStringLiteral("LineHealthPorts"), hp);
  context.install<LineHealthChecker>(
      std::make_unique<LineHealthChecker>(*clock, connectivityCheckUrl(), std::move(hp)));
  audit.check(QStringLiteral("FailoverDiagnosticsPorts"), failoverDiagnosticsPorts(ctx));

  // An applied configuration selects the profile's lines again, the dead
  // home line of a failed-over group among them: its state goes, and the
  // group is judged again from what it now selects.
  context.require<ApplyPipeline>().onSuccessfulApply([failover](const ConfigApplyReceipt&) {
    if (failover->dropFailedOverStates(QStringLiteral("config_applied")) > 0)
      failover->evaluateWhenActive(QStringLiteral("config_applied"));
  });

  // The lines register their own session, sign-out and meta steps.
  return installLines(context, {&signOut, controller});
}

void joinLineSelection(AppContext& context, ProxiesPorts& ports) {
  AppContext* ctx = &context;
  ports.watchLineStandIns = [ctx](std::function<void(LineStandIns)> listener) {
    return watchLineStandIns(*ctx, std::move(listener));
  };
  LineSelectionService* lines = &context.require<LineSelectionService>();
  ports.changeProxy = [lines](ChangeProxyParams params) -> QCoro::Task<bool> {
    return [](LineSelectionService* lines, ChangeProxyParams params) -> QCoro::Task<bool> {
      const SelectionOutcome out = co_await lines->userSelect(params.groupName, params.proxyName);
      co_return out.kind == AutomaticSelectOutcome::confirmed ||
          (out.kind == AutomaticSelectOutcome::unknown && out.assumed);
    }(lines, std::move(params));
  };
  joinDelayTests(context.service<DelayAutoManager>(), ports);
}

void joinAccountScreenLines(AppContext& context, AccountScreenPorts& account) {
  AppContext* ctx = &context;
  Clock* clock = &context.service<ClockService>().clock();
  account.describeStatus = [clock](const UserInfo& user) { return describeAccountStatus(user, clock->nowMs() / 1000); };
  context.require<AccountEntries>().add(
      AccountEntryPlace::failoverDiagnostics, QStringLiteral("failover.diagnostics"), [ctx, clock](QWidget* parent) {
        return accountPageEntry(AccountEntryPlace::failoverDiagnostics, [ctx, clock]() -> QWidget* {
          if (!ctx->has<RegionFailoverManager>()) return nullptr;
          return new FailoverDiagnosticsPage(ctx->require<RegionFailoverManager>(),
                                             ctx->service<SmartSelectionManager>(), *clock,
                                             failoverDiagnosticsPorts(ctx));
        }, parent);
      });
}

std::shared_ptr<void> followLinesLifecycle(AppContext& context, AppLifecycleHandler& lifecycle) {
  AppContext* ctx = &context;
  return lifecycle.listen([ctx](AppLifecycleState state) {
    if (ctx->has<LineRecommendationCoordinator>())
      ctx->require<LineRecommendationCoordinator>().onLifecycle(state == AppLifecycleState::resumed);
  });
}

void removeLines(AppContext& context) {
  context.service<CurrentProxyLatencyMonitor>().detach();
  context.service<SubscriptionService>().changeListeners().clear();
  context.remove<LineRecommendationCoordinator>();
  context.remove<LineSwitchCoordinator>();
  if (context.has<DelayAutoManager>()) context.require<DelayAutoManager>().takeDown();
  context.remove<LineHealthChecker>();
  context.remove<DelayStore>();
  context.remove<PolicyRefreshCoordinator>();
  context.remove<RegionFailoverManager>();
  context.remove<LineSelectionService>();
}

}  // namespace quorvex
