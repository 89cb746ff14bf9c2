// Photographs the settings screens: the tools page and its upload dialogs,
// the advanced settings page and its network, DNS, application and basic
// configuration pages, the ports dialog with an error, the resources page,
// the system DNS row (off, on, busy) with its question, the routing page,
// the upload's result, the access control sheet and the auto launch note, in
// Chinese and English, wide (1100×760) and narrow (560×720).
//
//   quorvex_settings_screenshots <output folder>
#include <qcoro/qcorosignal.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "foundation/app_context.h"
#include "gallery_pages.h"
#include "l10n/locale_names.h"
#include "l10n/localized_message.h"
#include <QVBoxLayout>

#include "screens/settings/advanced_settings_page.h"
#include "screens/settings/access_control_page.h"
#include "screens/settings/dns_settings_page.h"
#include "screens/settings/hotkeys_page.h"
#include "shell/desktop/global_hotkeys.h"
#include "ui_common/page/list_editor_page.h"
#include "screens/settings/ports_dialog.h"
#include "screens/settings/resources_page.h"
#include "screens/settings/tools_page.h"
#include "screens/settings/uwp_compat_row.h"
#include "ui_common/toast/message_bar.h"
#include "screens/proxies/routing_settings_page.h"
#include "screens/proxies/proxies_ports.h"
#include <QToolButton>
#include "state/derived_state.h"
#include "state/state_container.h"
#include "ui_common/dialogs/text_field.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "screens/settings/system_dns_dialog.h"
#include "shot_program.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/rows/list_item.h"
#include "ui_common/theme/theme.h"
#include "ui_common/toast/toast_host.h"

using namespace quorvex;

namespace {

// A rebuild that never ends keeps the busy row on screen.
struct HangingProfile : ManagedProfileRebuild {
  // Waits on a one-hour timer, far longer than a shot takes. The coroutine is suspended rather
  // than blocked, so the event loop stays free to paint. The timer is a local and lives in the
  // coroutine's frame for as long as the wait lasts. The observer is ignored, so no progress is
  // reported.
  QCoro::Task<std::optional<QString>> reapplyManagedProfile(ApplyObserver) override {
    QTimer never;
    never.setSingleShot(true);
    never.start(std::chrono::hours(1));
    co_await qCoro(&never, &QTimer::timeout);
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<QString>> fetchSubscriptionError() override { co_return std::nullopt; }
};

// One shared object for all DNS pages. Being static, it is still there for any page or suspended
// rebuild that refers to it until the program ends.
HangingProfile& hangingProfile() {
  static HangingProfile profile;
  return profile;
}

// The stored value without a preferences file.
SystemDnsPorts samplePorts(bool stored) {
  // Each port answers without waiting. Writing drops the value and reports success, so a tap never
  // changes what the next page reads. Confirm says yes without a dialog, which takes the busy shot
  // straight past the question.
  SystemDnsPorts ports;
  ports.readStripDnsRescue = [stored]() -> QCoro::Task<bool> { co_return stored; };
  ports.writeStripDnsRescue = [](bool) -> QCoro::Task<bool> { co_return true; };
  ports.confirm = []() -> QCoro::Task<bool> { co_return true; };
  return ports;
}

// The DNS page with the stored override on or off.
shots::PageShot dnsShot(const char* name, bool stored, std::function<void(DnsSettingsPage* page)> decorate) {
  // The cast holds because the builder in the same row makes exactly this type. Both lambdas
  // capture by value, since they run long after this function's parameters are gone.
  return {name, [stored] { return new DnsSettingsPage(hangingProfile(), samplePorts(stored)); },
          [decorate](QWidget* page) { decorate(static_cast<DnsSettingsPage*>(page)); }};
}

}  // namespace

int main(int argc, char** argv) {
  shots::ShotProgram program(argc, argv);

  // These pages need no app state, only the sample ports. The busy shot taps the row: the confirm
  // port agrees, the rebuild hangs and the row stays busy. The dialog shot calls the real question
  // directly instead.
  const QList<shots::PageShot> shots = {
      dnsShot("dns_settings_off", false, [](DnsSettingsPage*) {}),
      dnsShot("dns_settings_on", true, [](DnsSettingsPage*) {}),
      dnsShot("dns_settings_busy", false, [](DnsSettingsPage* page) { page->systemDnsRow()->item()->tap(); }),
      dnsShot("system_dns_dialog", false, [](DnsSettingsPage* page) { confirmSystemDns(page); }),
  };

  // The state and what is derived from it are declared before the page table, because its builders
  // hold references to them. Everything set from here on is in place before the first page is
  // built.
  StateContainer state;
  DerivedState derived(state);
  ClashConfig config;
  config.externalController = ExternalControllerStatus::open;
  state.patchClashConfigProvider.set(config);
  state.overrideDnsProvider.set(true);
  ToolsPagePorts tools;
  // A fixed text, so the pictures don't change with each build.
  tools.versionText = [] { return QStringLiteral("1.4.2+88"); };
  // Every row the running client adds, with twelve unread messages.
  using Upload = std::function<QCoro::Task<DiagnosticUploadAnswer>(QList<Log>)>;
  // Goes through the enum rather than a list, so a newly added place gets a row by itself, at
  // least the plain entry row. The upload function is captured by value because the rows are made
  // later, when a page asks for them.
  const auto toolsRows = [](Upload upload) {
    ToolsRows rows;
    for (ToolsRowPlace place : enumMembers<ToolsRowPlace>()) {
      // This place gets no row here, so the tools pictures are taken without it.
      if (place == ToolsRowPlace::update) continue;
      rows.add(place, memberName(place), [place, upload](QWidget* parent) -> QWidget* {
        if (place == ToolsRowPlace::messages)
          return toolsMessagesRow({}, [](std::function<void(int)> onCount) -> std::shared_ptr<void> {
            // Reports the count at once, while the row is being built. The null handle is enough
            // because there is no subscription to keep alive.
            onCount(12);
            return nullptr;
          }, parent);
        if (place == ToolsRowPlace::uploadLog) return toolsUploadLogRow(upload, parent);
        return toolsEntryRow(place, {}, parent);
      });
    }
    return rows;
  };
  // Never answers: the waiting bar stays.
  const Upload never = [](QList<Log>) -> QCoro::Task<DiagnosticUploadAnswer> {
    // Works like the hanging rebuild above: the wait suspends and the event loop goes on. Inside
    // the lambda this timer hides the outer name "never".
    QTimer never;
    never.setSingleShot(true);
    never.start(std::chrono::hours(1));
    co_await qCoro(&never, &QTimer::timeout);
    co_return DiagnosticUploadAnswer{};
  };
  const ToolsRows toolsWaiting = toolsRows(never);
  // Answers at once with a log number: the result dialog.
  const Upload done = [](QList<Log>) -> QCoro::Task<DiagnosticUploadAnswer> {
    co_return DiagnosticUploadAnswer{true, QStringLiteral("LOG-20270101-7Q4K")};
  };
  // Used only by the upload result shot. The other tools shots take the rows whose upload never
  // ends.
  const ToolsRows toolsDone = toolsRows(done);
  // Routing groups beside the main one, for the routing page.
  {
    // Members become proxies with nothing but a name. The last argument names the current choice
    // and should be one of the members, as in every call below.
    auto group = [](const char* name, GroupType type, QStringList members, const char* now) {
      Group g;
      g.name = QString::fromUtf8(name);
      g.type = type;
      for (const QString& member : members) {
        Proxy p;
        p.name = member;
        g.all << p;
      }
      g.now = QString::fromUtf8(now);
      return g;
    };
    const QStringList lines = {QString::fromUtf8("香港 01"), QString::fromUtf8("日本 01"), QString::fromUtf8("美国 01")};
    // The first group is itself a member of the other three, so the page can show three cases:
    // Netflix follows the main group, OpenAI picks a line of its own, and Telegram goes DIRECT.
    state.groupsProvider.set({group("节点选择", GroupType::Selector, lines, "日本 01"),
                              group("Netflix", GroupType::Selector, QStringList{QString::fromUtf8("节点选择")} + lines,
                                    "节点选择"),
                              group("OpenAI", GroupType::Selector, QStringList{QString::fromUtf8("节点选择")} + lines,
                                    "美国 01"),
                              group("Telegram", GroupType::Selector,
                                    QStringList{QString::fromUtf8("节点选择"), QStringLiteral("DIRECT")}, "DIRECT")});
  }
  AdvancedSettingsPorts advanced;
  advanced.signedIn = [] { return false; };
  advanced.controllerSecret = []() -> QCoro::Task<QString> { co_return QStringLiteral("k3y-9f2c-81ab"); };
  // The second binding uses key 0x0e, the one the backend below reports as held. Change both
  // together or the conflict disappears from the picture.
  state.hotKeyActionsProvider.set({HotKeyBinding{HotAction::start, 0x04, {KeyboardModifier::control, KeyboardModifier::alt}},
                                   HotKeyBinding{HotAction::tun, 0x0e, {KeyboardModifier::meta}}});
  // Another program holds the TUN binding.
  struct HeldTun final : HotKeyBackend {
    // Nothing is ever registered with the system, so there is nothing to release.
    void releaseAll() override {}
    // Looks only at the key and ignores the modifiers, which is enough because the two bindings
    // use different keys.
    HotKeyGrab grab(const QString&, qint64 key, const OrderedSet<KeyboardModifier>&) override {
      return key == 0x0e ? HotKeyGrab::heldElsewhere : HotKeyGrab::taken;
    }
  };
  GlobalHotkeys globalHotkeys(std::make_unique<HeldTun>(), [](HotAction) {});
  // Runs after the state is filled, so the grab results belong to the same bindings that the
  // hotkey pages read from it.
  globalHotkeys.setBindings(state.hotKeyActionsProvider.value());
  GlobalHotkeys* hotkeys = &globalHotkeys;
  VpnProps vpn;
  vpn.accessControlProps.rejectList = {QStringLiteral("com.example.bank"), QStringLiteral("org.example.mail")};
  state.vpnSettingProvider.set(vpn);
  ResourcesPorts resources;
  resources.supportDir = []() -> QCoro::Task<QString> { co_return QString(); };
  // Builders capture main's locals by reference, which works because they run inside
  // forEachVariant, before main returns. The upload question shot only starts the upload and
  // leaves its dialog unanswered, so the question itself is in the picture.
  const QList<shots::PageShot> pages = {
      {"tools", [&] { return new ToolsPage(state, tools, toolsWaiting); }, [](QWidget*) {}},
      {"tools_upload_question", [&] { return new ToolsPage(state, tools, toolsWaiting); },
       [&](QWidget* page) { ToolsPage::uploadDiagnosticLog(static_cast<ToolsPage*>(page), never); }},
      {"advanced_settings", [&] { return new AdvancedSettingsPage(state, derived, advanced); }, [](QWidget*) {}},
      {"network_settings", [&] { return networkSettingsPage(state, advanced); }, [](QWidget*) {}},
      {"dns_page", [&] { return new DnsSettingsPage(state, hangingProfile(), samplePorts(false), {}); }, [](QWidget*) {}},
      {"application_settings", [&] { return applicationSettingsPage(state); }, [](QWidget*) {}},
      {"basic_config", [&] { return basicConfigPage(state, advanced); }, [](QWidget*) {}},
      {"ports_dialog_error", [&] { return basicConfigPage(state, advanced); },
       [&](QWidget* page) {
         // The port is entered and submitted while the dialog is still being built, so it first
         // appears with its error. An edit made after the route is shown would need the dialog to
         // be looked up again.
         std::function<QWidget*(DialogRoute&)> build = [&](DialogRoute& route) -> QWidget* {
           auto* dialog = new PortsDialog(route, state, [] { return std::optional<int>(9090); });
           dialog->fields()[1]->setText(QStringLiteral("7890"));
           dialog->submit();
           return dialog;
         };
         showAppDialogRoute(build, page);
       }},
      {"resources", [&] { return new ResourcesPage(state, resources); }, [](QWidget*) {}},
      {"hotkeys", [&] { return new HotkeysPage(state, hotkeys); }, [](QWidget*) {}},
      {"hotkey_recording", [&] { return new HotkeysPage(state, hotkeys); },
       [&](QWidget* page) {
         std::function<QWidget*(DialogRoute&)> build = [&](DialogRoute& route) -> QWidget* {
           auto* recorder = new HotKeyRecordDialog(route, HotAction::mode, state.hotKeyActionsProvider.value());
           // The event is handed straight to press() and never posted, so it can live on the
           // stack. Posting it would need a heap object, since Qt deletes posted events. The
           // recorder also gets the current bindings, so it knows which ones are in use.
           QKeyEvent shiftA(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, 38, 0, 0);
           recorder->press(&shiftA);
           return recorder;
         };
         showAppDialogRoute(build, page);
       }},
      {"access_control", [&] { return new AccessControlPage(state); }, [](QWidget*) {}},
      {"access_control_sheet", [&] { return new AccessControlPage(state); },
       [](QWidget* page) { static_cast<AccessControlPage*>(page)->openSettingsSheet(); }},
      {"tools_upload_result", [&] { return new ToolsPage(state, tools, toolsDone); },
       [&](QWidget* page) {
         // The result only comes after the question. Processing events lets the question open, and
         // closing the last open route with true answers yes. The upload then answers without
         // delay, so the result can be up by the time the picture is taken.
         ToolsPage::uploadDiagnosticLog(static_cast<ToolsPage*>(page), done);
         QCoreApplication::processEvents();
         if (const QList<DialogRoute*> open = DialogRoute::openRoutes(page->window()); !open.isEmpty())
           open.last()->close(QVariant(true));
       }},
      {"auto_launch_note", [&] { return new ToolsPage(state, tools, toolsWaiting); },
       [](QWidget* page) {
         // Found by object name. If the button isn't there, nothing is clicked and the plain page
         // is photographed.
         if (auto* info = page->findChild<QToolButton*>(QStringLiteral("autoLaunchInfo"))) info->click();
       }},
      {"uwp_compat_row",
       [&] {
         // Three rows on one plain page compare the states: no probe at all, a probe that answers
         // applied, and one that answers missing.
         auto* page = new QWidget;
         auto* column = new QVBoxLayout(page);
         column->addWidget(new UwpCompatRow({}, nullptr));
         UwpCompatPorts applied;
         applied.probe = []() -> QCoro::Task<UwpLoopbackStatus> { co_return UwpLoopbackStatus::applied; };
         column->addWidget(new UwpCompatRow(applied, nullptr));
         UwpCompatPorts missing;
         missing.probe = []() -> QCoro::Task<UwpLoopbackStatus> { co_return UwpLoopbackStatus::missing; };
         column->addWidget(new UwpCompatRow(missing, nullptr));
         column->addStretch(1);
         return page;
       },
       [](QWidget*) {}},
      {"routing_settings", [&] { return new RoutingSettingsPage(state, derived, ProxiesPorts{}, [](QWidget* p) { delete p; }); },
       [](QWidget*) {}},
      {"list_editor", [&] {
         return stringListEditor(QStringLiteral("Fallback"), {QStringLiteral("tls://8.8.4.4"), QStringLiteral("tls://1.1.1.1")},
                                 {}, 4096, [](std::optional<QStringList>) {});
       },
       [](QWidget* page) {
         // Marks the first of the two entries, then deletes what is marked, so the order of the
         // two calls matters.
         auto* editor = static_cast<ListEditorPage*>(page);
         editor->toggleSelected(0);
         editor->deleteSelected();
       }},
  };

  // Pages are rebuilt for each variant but the state isn't reset. A shot that changed the state
  // would show up in later pictures, so new entries should leave it as they found it.
  program.forEachVariant([&](const shots::ShotVariant& variant) {
    program.shootAll(pages, variant);
    program.shootAll(shots, variant);
  });
  return program.finish();
}
