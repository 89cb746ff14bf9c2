/*
 * Connects the settings, tools and account screens to the running client by filling structs of
 * callbacks and installing factories in the context. composeSettings runs first: it sets up the
 * ports dialog and DNS row factories and adds the rows that settingsPageFor later hands to the
 * tools page. Pages are created when they are opened, so the callbacks copy the hooks they need
 * and read the state at the time of the call. Several of them hold raw pointers to the context and
 * the state, which must outlive them. Pages go to the root's push hook, which may be empty.
 */
#include "root/compose_settings.h"

#include "platform/preferences_store.h"
#include "shell/navigation/settings_recovery_notice.h"


#include <QUrl>
#include <memory>

#include "account/auth_service.h"
#include "apply/apply_pipeline.h"
#include "apply/config_update.h"
#include "api/api_endpoint_settings.h"
#include "core/core_calls.h"
#include "core/core_geo.h"
#include "core/core_launch.h"
#include "foundation/app_context.h"
#include "foundation/app_version.h"
#include "foundation/logging/app_log.h"
#include "foundation/port_audit.h"
#include "l10n/localized_message.h"
#include "platform/app_paths.h"
#include "profiles/app_bypass_seam.h"
#include "profiles/subscription_service.h"
#include "screens/account/account_page.h"
#include "screens/account/account_ports.h"
#include "screens/account/invite_page.h"
#include "screens/account/sign_out.h"
#include "screens/account/site_open_bridge.h"
#include "screens/home/home_sources.h"
#include "screens/settings/system_dns_row.h"
#include "screens/settings/access_control_page.h"
#include "screens/settings/advanced_settings_page.h"
#include "screens/settings/dns_settings_page.h"
#include "screens/settings/hotkeys_page.h"
#include "screens/settings/ports_dialog.h"
#include "screens/settings/resources_page.h"
#include "screens/settings/settings_checks.h"
#include "screens/settings/tools_page.h"
#include "settings/controller_secret.h"
#include "shell/desktop/global_hotkeys.h"
#include "shell/settings/port_row.h"
#include "state/app_controller.h"
#include "state/app_lifecycle.h"
#include "ui_common/page/list_editor_page.h"
#include "ui_common/page/page_scaffold.h"

namespace quorvex {

namespace {


QCoro::Task<QString> supportDir() {
  // The shared task is kept in a named local so that it lives across the await; the coroutine
  // turns it into the plain task the resources port returns.
  SharedTask<QString> support = AppPaths::instance().supportDirPath();
  const QString path = co_await support;
  co_return path;
}

// Opens the list editor on the current bypass domains and takes care of the widget if there is
// nowhere to push it.
void openBypassEditor(StateContainer* state, const std::function<void(QWidget*)>& push) {
  auto* editor = stringListEditor(
      localizedMessage(QStringLiteral("Bypass domain"), QStringLiteral("bypassDomain")),
      state->networkSettingProvider.value().bypassDomain, {}, 1024, [state](std::optional<QStringList> edited) {
        // No value means there is nothing to store. An empty list is still a value and clears the
        // bypass domains.
        if (!edited) return;
        // Read again at the time of saving, so network settings changed while the editor was open
        // are kept and just the bypass list is replaced.
        NetworkProps next = state->networkSettingProvider.value();
        next.bypassDomain = *edited;
        state->networkSettingProvider.set(std::move(next));
      });
  if (push) push(editor);
  else delete editor;
}

}  // namespace

namespace {

// Called twice by composeSettings, once for the row and once for the audit, so it must stay free
// of side effects. The hooks are copied into the closures, because the reference ends with the
// call while the ports live on in the tools row.
AdvancedSettingsPorts advancedPorts(AppContext& context, AppController& controller, const SettingsRootHooks& hooks) {
  AppContext* ctx = &context;
  StateContainer* state = &controller.state();
  AuthService* auth = &context.service<AuthService>();
  AdvancedSettingsPorts ports;
  ports.pushPage = hooks.pushSubPage;
  ports.dnsPage = [ctx, state, push = hooks.pushSubPage]() -> QWidget* {
    return new DnsSettingsPage(*state, ctx->service<SubscriptionService>(), {}, push);
  };
  ports.openBypassDomains = [state, push = hooks.pushSubPage] { openBypassEditor(state, push); };
  ports.accessControlPage = [state]() -> QWidget* { return new AccessControlPage(*state); };
  ports.hotkeyPage = [state, hotkeys = hooks.hotkeys]() -> QWidget* {
    // Asked for when the page is built, not when the ports are, so hotkeys created in between are
    // found. The page gets null if there are none yet.
    return new HotkeysPage(*state, hotkeys ? hotkeys() : nullptr);
  };
  ports.openTool = [pageFor = hooks.pageFor, push = hooks.pushSubPage](PageLabel label) {
    // A page from the hook is owned here until it is pushed, which is why it is deleted below when
    // no navigator exists.
    QWidget* page = pageFor ? pageFor(label) : nullptr;
    if (!page) {
      appLog(QStringLiteral("[settings] tool ") + memberName(label) + QStringLiteral(": no page"));
      return;
    }
    // A navigation page opened from the list leads back to it.
    if (auto* frame = qobject_cast<PageScaffold*>(page)) frame->setShowBack(true);
    if (push) push(page);
    else delete page;
  };
  ports.signedIn = [auth] { return auth->authState() == AuthState::authenticated; };
  ports.controllerSecret = [ctx]() { return ctx->service<ControllerSecret>().ensure(); };
  ports.openPortSettings = [] { return openPortSettingsDialog(); };
  ports.openAddedRules = hooks.openAddedRules;
  ports.openScripts = hooks.openScripts;
  ports.openProxyChain = hooks.openProxyChain;
  // The panel factory is looked up when the panel is wanted, so it may be installed after these
  // ports are made.
  ports.lanPanel = [ctx]() -> QWidget* { return ctx->require<LanPanelFactory>().build(); };
  return ports;
}

ToolsPagePorts toolsPorts() {
  ToolsPagePorts ports;
  ports.versionText = [] { return versionLabelText(applicationVersionNumber(), applicationBuildNumber()); };
  return ports;
}

// A row that pushes the page `make` builds beside the tools page.
ToolsRows::Factory pushingRow(ToolsRowPlace place, const char* row, std::function<void(QWidget*)> push,
                              std::function<QWidget*()> make) {
  // `row` is captured as a bare pointer, so callers must pass a string literal or other text that
  // outlives the factory.
  return [place, row, push, make](QWidget* parent) {
    return toolsEntryRow(place, [row, push, make](QWidget*) {
      // Without a navigator the tap leaves a log line, for example "[tools] account: not built",
      // and `make` is not run, so no page is orphaned.
      if (!push) {
        appLog(QStringLiteral("[tools] ") + QString::fromLatin1(row) + QStringLiteral(": not built"));
        return;
      }
      // `make` may return null, in which case nothing is pushed.
      if (QWidget* page = make()) push(page);
    }, parent);
  };
}

// A row that calls `open`.
ToolsRows::Factory openingRow(ToolsRowPlace place, std::function<void()> open) {
  return [place, open](QWidget* parent) {
    return toolsEntryRow(place, [open](QWidget*) {
      // An empty hook still gives a visible row; tapping it does nothing.
      if (open) open();
    }, parent);
  };
}

// The rows of the account screens and of the settings: the account page,
// the user centre, custom rules, the update tile, sign-out and quit, the
// profiles and the advanced settings.
void addSettingsTools(AppContext& context, AppController& controller, const SettingsRootHooks& hooks, ToolsRows& rows) {
  const auto push = hooks.pushSubPage;
  rows.add(ToolsRowPlace::account, QStringLiteral("account.page"),
           pushingRow(ToolsRowPlace::account, "account", push,
                      [ctx = &context]() -> QWidget* {
                        return new AccountPage(accountScreenPorts(), ctx->require<AccountEntries>());
                      }));
  rows.add(ToolsRowPlace::userCentre, QStringLiteral("account.userCentre"),
           openingRow(ToolsRowPlace::userCentre, hooks.openUserCentre));
  rows.add(ToolsRowPlace::customRules, QStringLiteral("rules.custom"),
           openingRow(ToolsRowPlace::customRules, hooks.openCustomRules));
  rows.add(ToolsRowPlace::update, QStringLiteral("update.check"),
           [](QWidget* parent) { return new UpdateCheckTile(accountScreenPorts(), parent); });
  rows.add(ToolsRowPlace::signOut, QStringLiteral("account.signOut"), [](QWidget* parent) {
    return toolsEntryRow(ToolsRowPlace::signOut, [](QWidget* page) {
      // The confirmation is a task that outlasts the tap, so it is handed to startLeaving with a
      // label instead of being awaited here. Quit below works the same way.
      startLeaving(confirmAndSignOut(page, accountScreenPorts()), QStringLiteral("[tools] sign-out"));
    }, parent);
  });
  rows.add(ToolsRowPlace::quit, QStringLiteral("account.quit"), [](QWidget* parent) {
    return toolsEntryRow(ToolsRowPlace::quit, [](QWidget* page) {
      startLeaving(confirmAndQuit(page, accountScreenPorts()), QStringLiteral("[tools] quit"));
    }, parent);
  });
  rows.add(ToolsRowPlace::profiles, QStringLiteral("profiles.page"),
           openingRow(ToolsRowPlace::profiles, hooks.openProfiles));
  StateContainer* state = &controller.state();
  DerivedState* derived = &controller.derived();
  // Built once and copied into the row's closure, so each advanced page starts from the same
  // ports.
  AdvancedSettingsPorts advanced = advancedPorts(context, controller, hooks);
  rows.add(ToolsRowPlace::advanced, QStringLiteral("settings.advanced"),
           pushingRow(ToolsRowPlace::advanced, "advanced settings", push, [state, derived, advanced]() -> QWidget* {
             return new AdvancedSettingsPage(*state, *derived, advanced);
           }));
}

ResourcesPorts resourcesPorts(AppContext& context, AppController& controller) {
  ResourcesPorts ports;
  // Held weakly so that an open resources page does not keep the core connection alive.
  std::weak_ptr<CoreConnection> link = context.service<CoreLauncher>().connectionPtr();
  ports.updateGeoData = [link](QString label, QString fileName) { return updateGeoFile(link, label, fileName); };
  ports.supportDir = [] { return supportDir(); };
  // shared_from_this requires the controller to be owned by a shared_ptr already; otherwise it
  // throws std::bad_weak_ptr.
  ports.applyAddresses = [weak = std::weak_ptr<AppController>(controller.shared_from_this())] {
    if (auto c = weak.lock()) {
      ApplyOptions options;
      // Forced and silent, like the re-apply after a rule change. The result is dropped, so the
      // page does not wait for the apply to finish.
      options.force = true;
      options.silence = true;
      auto applying = c->applyProfile(options);
      Q_UNUSED(applying);
    }
  };
  return ports;
}

}  // namespace

// Must run before the tools page is first built, since that page reads the rows added here. The
// controller's state is captured by pointer in the dialog factory and the rows.
void composeSettings(AppContext& context, AppController& controller, SettingsRootHooks hooks) {
  StateContainer* state = &controller.state();
  AppContext* ctx = &context;
  SystemDnsRowFactory dnsRow;
  dnsRow.build = [ctx]() -> QWidget* { return new SystemDnsRow(ctx->service<SubscriptionService>()); };
  // Audited while the local still holds its callback; the install on the next line moves it away.
  context.service<PortAudit>().check(QStringLiteral("SystemDnsRowFactory"), dnsRow);
  context.install<SystemDnsRowFactory>(std::make_unique<SystemDnsRowFactory>(std::move(dnsRow)));
  context.service<PortSettingsDialogFactory>().build = [state](DialogRoute& route) -> QWidget* {
    return new PortsDialog(route, *state, [state]() -> std::optional<int> {
      // Evaluated whenever the dialog asks, so it follows the current setting: the controller port
      // is given while the external controller is open, and no value otherwise.
      if (state->patchClashConfigProvider.value().externalController != ExternalControllerStatus::open)
        return std::nullopt;
      return kControllerPort;
    });
  };

  // A preferences file that could not be read is told once, on the shell's banner.
  if (const std::optional<PreferencesDamage>& damage = context.service<PreferencesStore>().damage())
    context.service<SettingsRecoveryNotice>().reportDamagedFile(*damage);

  // The pages are built on each visit; their ports are reported once here.
  PortAudit& audit = context.require<PortAudit>();
  // Comes after the assignment of `build` above, or the audit would be given a factory without
  // that callback.
  audit.check(QStringLiteral("PortSettingsDialogFactory"), context.service<PortSettingsDialogFactory>());
  audit.check(QStringLiteral("ToolsPagePorts"), toolsPorts());
  // The tools page's rows, built on each visit from what is added here.
  ToolsRows& rows = context.require<ToolsRows>();
  addSettingsTools(context, controller, hooks, rows);
  audit.check(QStringLiteral("AdvancedSettingsPorts"), advancedPorts(context, controller, hooks));
  // These ports are temporary; settingsPageFor makes a new set for each resources page.
  audit.check(QStringLiteral("ResourcesPorts"), resourcesPorts(context, controller));
}

// Returns a new page on each call and does not cache it. Null tells the caller that the label
// belongs to someone else.
QWidget* settingsPageFor(AppContext& context, AppController& controller, PageLabel label,
                         const SettingsRootHooks&, QWidget* parent) {
  switch (label) {
    case PageLabel::tools:
      return new ToolsPage(controller.state(), toolsPorts(), context.require<ToolsRows>(), nullptr, parent);
    case PageLabel::resources:
      return new ResourcesPage(controller.state(), resourcesPorts(context, controller), parent);
    default: return nullptr;
  }
}

std::function<QCoro::Task<>(std::shared_ptr<bool>)> appBypassSeam(AppController& controller) {
  std::weak_ptr<AppController> weak = controller.shared_from_this();
  // Captures the controller weakly, so holding the seam does not extend its life. The cancel flag
  // is shared with the caller and passed on, so a later change to it is visible to the running
  // task.
  return [weak](std::shared_ptr<bool> cancelled) { return runAppBypassSeamOf(weak, std::move(cancelled)); };
}

void joinSettingsHome(AppContext&, AppController& controller, HomePorts& ports, SettingsRootHooks hooks) {
  auto push = hooks.pushSubPage;
  ports.openInvite = [push] {
    // The check comes first so that no invite page is created without a navigator;
    // openBypassEditor makes its own check.
    if (push) push(new InvitePage(accountScreenPorts()));
  };
  StateContainer* state = &controller.state();
  ports.openBypassDomains = [state, push] { openBypassEditor(state, push); };
}

void composeSettingsResume(AppContext& context, std::weak_ptr<AppController> controller, AppResumePorts& ports) {
  AppContext* ctx = &context;
  ports.reapplyTunState = [controller, ctx] {
    auto c = controller.lock();
    // Without a connected core there is nothing to hand the switch to, so a resume in any other
    // status ends here.
    if (!c || c->state().coreStatusProvider.value() != CoreStatus::connected) return;
    const bool wanted = c->state().patchClashConfigProvider.value().tun.enable;
    // With the switch on and the adapter off, or the reverse, the update goes out; with both on or
    // both off it stops here.
    if (wanted == c->state().realTunEnableProvider.value()) return;
    // Past the check above the adapter is the opposite of the switch, so both words in the log
    // come from `wanted` alone.
    appLog(QStringLiteral("[tun] resume: switch %1, adapter %2; handing the switch to the core")
               .arg(wanted ? QStringLiteral("on") : QStringLiteral("off"),
                    wanted ? QStringLiteral("off") : QStringLiteral("on")));
    // Not awaited: a QCoro task starts at once and keeps running after its handle is dropped, so
    // the resume is not held up.
    QCoro::Task<> pushing = pushConfigUpdateWithFeedback(&ctx->require<ApplyPipeline>().neighbours());
    Q_UNUSED(pushing);
  };
}

}  // namespace quorvex
