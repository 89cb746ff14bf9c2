/*
 * Builds the closures that open the rule pages and the panel for a refused start, and binds them
 * to the database, the state and the controller. The added-rules and switches pages share a store
 * with a handler on their destruction, and a changed store leads to one re-apply once the page is
 * gone. The controller is held weakly, so a late call falls back to a default or does nothing. The
 * context, state and database are captured as raw pointers and must outlive the returned closures.
 */
#include "root/compose_rules.h"

#include "screens/chain/chain_page_openers.h"

#include "account/auth_service.h"
#include "api/session_generation.h"
#include "foundation/app_context.h"
#include "ui_common/toast/toast_host.h"
#include "foundation/async/serial_lane.h"
#include "foundation/port_audit.h"
#include "profiles/user_rule_service.h"
#include "database/app_database.h"
#include "screens/rules/added_rules_page.h"
#include "screens/rules/custom_rules_page.h"
#include "ui_common/page/partwise_build.h"
#include "screens/signin/failure_rule_section.h"
#include "screens/signin/startup_heal.h"
#include "settings/config_store.h"
#include "startup/startup_coordinator.h"
#include "state/database_states.h"
#include "state/app_controller.h"
#include "state/forced_apply.h"
#include "support/support_services.h"

namespace quorvex {

namespace {

// A rule change reaches the core through one forced, silent apply.
void reapplyAfterRuleChange(const std::weak_ptr<AppController>& weak) {
  reapplyQuietly(weak, QStringLiteral("[rules] re-apply after a rule change failed: "));
}

// A page that changed rules re-applies when it goes, as the custom rules
// page does.
template <class Store>
QWidget* reapplyOnLeaving(QWidget* page, std::shared_ptr<Store> store, std::weak_ptr<AppController> weak) {
  // The handler runs from the QObject destructor, when the page's own part is already gone, so it
  // asks the store and not the page. Its captured shared pointer keeps the store alive until then.
  // A visit that changed nothing causes no apply.
  QObject::connect(page, &QObject::destroyed, [store = std::move(store), weak = std::move(weak)] {
    if (store->changed()) reapplyAfterRuleChange(weak);
  });
  return page;
}

CustomRulesPorts customRulesPorts(AppContext* context, std::weak_ptr<AppController> weak,
                                  std::function<void(QWidget*)> pushPage) {
  CustomRulesPorts ports;
  ports.applyProfile = [weak] { reapplyAfterRuleChange(weak); };
  // With the controller gone this reports `always`, while the setter below does nothing.
  ports.findProcessMode = [weak] {
    auto controller = weak.lock();
    return controller ? controller->state().patchClashConfigProvider.value().findProcessMode : FindProcessMode::always;
  };
  ports.setFindProcessMode = [weak](FindProcessMode mode) {
    if (auto controller = weak.lock())
      controller->state().patchClashConfigProvider.update([mode](ClashConfig c) {
        // Changes one field on the copy it is handed, so the rest of the core settings stay as
        // they are at the moment of the update.
        c.findProcessMode = mode;
        return c;
      });
  };
  ports.desktopLan = [weak] {
    DesktopLanFacts facts;
    if (auto controller = weak.lock()) {
      // Takes the TUN state from the real-state provider, not from the switch in the core
      // settings; the two can differ.
      facts.tunOn = controller->state().realTunEnableProvider.value();
      facts.bypass = controller->state().networkSettingProvider.value().bypassDomain;
    }
    return facts;
  };
  ports.pushPage = pushPage;
  // Looked up at the tap: the chain's composition installs its openers.
  ports.openInternalNetwork = [context] {
    const auto& open = context->require<ChainPageOpeners>().openInternalNetwork;
    if (open) open();
  };
  return ports;
}

QCoro::Task<bool> saveSettingsOf(StateContainer* state) {
  // The settings are read before the first suspension, so `state` is not touched again while the
  // save is awaited.
  auto saving = saveConfig(state->readConfigState());
  co_return co_await std::move(saving);
}

// The panel for the failed start status it is given: its checks ask the
// coordinator whether that status, at that version, is still the current one.
QWidget* configFailurePanel(AppContext* context, StateContainer* state, const CoordinatorState& failed) {
  // A null result means there is no panel to show, so callers must expect it.
  if (!failed.isFailed() || !failed.configError) return nullptr;
  StartupCoordinator* coordinator = &context->require<StartupCoordinator>();
  AuthService* auth = &context->service<AuthService>();
  UserRuleService* rules = &context->service<UserRuleService>();
  const LocalRuleFailureEntry entry = failureEntryOf(*failed.configError, coordinator->stateVersion(),
                                                     configLoadFailureSummary(*failed.configError));
  FailureRuleSectionPorts ports;
  // Stricter than failureStillValid below, as the version must match too. If an entry of
  // generation 7 is shown and the coordinator reaches version 8 with an equal state, this turns
  // false while the other check still holds.
  ports.isCurrentEntry = [coordinator, failed](const LocalRuleFailureEntry& e) {
    return coordinator->stateVersion() == e.generation && coordinator->state() == failed;
  };
  // The repair acts only while the coordinator still holds the failure shown.
  ports.failureStillValid = [coordinator, failed] { return coordinator->state() == failed; };
  ports.currentProfileId = [state] { return state->currentProfileIdProvider.value(); };
  ports.pauseCustomRules = [rules](std::function<bool()> isCurrent) {
    return rules->pauseForStartupMaintenance(std::move(isCurrent));
  };
  // The chat page (or the web site); false sends the user to the failure
  // page's own website button.
  SupportChatManager* support = &context->service<SupportChatManager>();
  ports.openSupport = [support] { return support->openChat(); };
  // The panel carries the account generation as a signed number and the account service compares
  // unsigned ones, hence the cast here and in the next port.
  ports.authActive = [auth](int64_t owner) { return isAuthGenerationActive(*auth, quint64(owner)); };
  ports.authCurrent = [auth](int64_t owner) { return auth->currentGeneration() == quint64(owner); };
  ports.overrideDns = [state] { return state->overrideDnsProvider.value(); };
  ports.coreOverrides = [state] { return state->patchClashConfigProvider.value(); };
  ports.setOverrideDns = [state](bool on) { state->overrideDnsProvider.set(on); };
  ports.setCoreOverrides = [state](ClashConfig next) { state->patchClashConfigProvider.set(std::move(next)); };
  ports.saveSettings = [state] { return saveSettingsOf(state); };
  AppDatabase* db = &context->service<AppDatabase>();
  ports.openMaintenance = [db](LocalRuleFailureContext failure, QPointer<QWidget> routeContext) {
    return showLocalRulesMaintenance(LocalRuleMaintenance(*db), std::move(failure), routeContext);
  };
  // The returned handle owns both subscriptions. The caller has to keep it for as long as it wants
  // the callbacks, because destroying a QPropertyNotifier unregisters it.
  ports.watchDnsSettings = [state](std::function<void()> changed) -> std::shared_ptr<void> {
    auto notifiers = std::make_shared<std::pair<QPropertyNotifier, QPropertyNotifier>>(
        state->overrideDnsProvider.addNotifier(changed), state->patchClashConfigProvider.addNotifier(changed));
    return notifiers;
  };
  // Has to come before the move below, which would leave the audit with emptied ports.
  context->service<PortAudit>().check(QStringLiteral("FailureRuleSectionPorts"), ports);
  return new FailureRuleSection(entry, std::move(ports));
}

}  // namespace

RulesComposition::RulesComposition() = default;
// Defined here because the header only forward-declares RuleStates, and deleting it through the
// unique_ptr needs the complete type.
RulesComposition::~RulesComposition() = default;

std::unique_ptr<RulesComposition> composeRules(AppContext& context, std::weak_ptr<AppController> controller,
                                               std::function<void(QWidget*)> pushPage,
                                               std::function<QWidget*()> subPageParent) {
  auto composition = std::make_unique<RulesComposition>();
  // This set of ports is built just for the audit; the opener below builds a fresh set for each
  // page.
  context.service<PortAudit>().check(QStringLiteral("CustomRulesPorts"), customRulesPorts(&context, controller, pushPage));
  UserRuleService* rules = &context.service<UserRuleService>();
  composition->openCustomRules = [context = &context, rules, controller, pushPage, subPageParent] {
    // Checked before anything is built, so that no page is left without an owner.
    if (!pushPage) return;
    CustomRulesPage* page = nullptr;
    {
      // Its cards are built a turn each before the shell pushes it.
      PartwiseBuild::Deferral later;
      // The deferral covers construction alone: its scope closes before the push, so the page is
      // already out of it when the shell receives it.
      page = new CustomRulesPage(*rules, customRulesPorts(context, controller, pushPage),
                                 subPageParent ? subPageParent() : nullptr);
    }
    pushPage(page);
  };
  // The lock is needed to reach the state and ends with this function, so the closures do not
  // prolong the controller's life. If it has expired, the result carries just openCustomRules; the
  // other openers are empty and `states` is null.
  auto strong = controller.lock();
  if (!strong) return composition;
  StateContainer* state = &strong->state();
  composition->configFailurePanel = [context = &context, state](const CoordinatorState& failed) {
    return configFailurePanel(context, state, failed);
  };
  AppDatabase* db = &context.service<AppDatabase>();
  // Created before the closures that use it, as makeProfileAddedRules captures the raw pointer.
  // That closure must therefore not be called after the composition is destroyed, even from a
  // copy.
  composition->states = std::make_unique<RuleStates>(*state, *db);
  RuleStates* states = composition->states.get();
  // Every page's writes of the rules table queue on one lane.
  auto lane = std::make_shared<SerialLane>(QStringLiteral("rules"));
  const RuleListStore::Tell toastTell = [](const QString& text) { showToast(text); };
  composition->openAddedRules = [state, db, pushPage, lane, controller, toastTell] {
    if (!pushPage) return;
    // No profile id here marks the store as the global one; the profile variant below passes its
    // id and that profile's member of the provider.
    auto store = std::make_shared<RuleListStore>(db->rulesAccessor(), state->globalRulesProvider, std::nullopt, lane,
                                                 toastTell);
    pushPage(reapplyOnLeaving(new AddedRulesPage(store), store, controller));
  };
  composition->makeProfileAddedRules = [state, db, states, pushPage, lane, controller,
                                        toastTell](qint64 profileId) -> QWidget* {
    // Asks for the profile's rules to be watched before the store and page that show them are
    // made.
    states->watchProfileRules(profileId);
    auto store = std::make_shared<RuleListStore>(
        db->rulesAccessor(), state->profileAddedRulesProvider.member(profileId), profileId, lane, toastTell);
    // The switches get a store of their own, so leaving that page re-applies by its own changes,
    // apart from those of the page that opened it. They edit the profile's disabled ids while the
    // page lists the global rules.
    auto openSwitches = [state, db, pushPage, profileId, lane, controller, toastTell] {
      auto switches = std::make_shared<GlobalRuleSwitches>(
          db->rulesAccessor(), state->profileDisabledRuleIdsProvider.member(profileId), profileId, lane, toastTell);
      pushPage(reapplyOnLeaving(new ProfileGlobalRulesPage(state->globalRulesProvider, switches), switches,
                                controller));
    };
    return reapplyOnLeaving(new AddedRulesPage(store, openSwitches), store, controller);
  };
  // Copies makeProfileAddedRules as it is now, so this must stay after its assignment; earlier it
  // would capture an empty function.
  composition->openProfileAddedRules = [make = composition->makeProfileAddedRules, pushPage](qint64 profileId) {
    if (pushPage) pushPage(make(profileId));
  };
  return composition;
}

}  // namespace quorvex
