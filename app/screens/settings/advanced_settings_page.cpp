/*
 * Builds the advanced settings page and the pages it opens as lists of rows over the providers of
 * StateContainer. On the main page, advancedSettingsSections decides which rows stand where,
 * rowFor makes a widget for each, and a change in a watched provider queues a rebuild of the whole
 * list. The network, application and basic configuration pages are built once instead; their
 * option and text rows read the provider through callbacks and write by copying the current value,
 * changing one field and setting it back. Navigation runs through AdvancedSettingsPorts, whose
 * callbacks may be empty. Rows keep pointers or references to the state, so it must outlive the
 * pages.
 */
#include "screens/settings/uwp_compat_row.h"
#include "screens/settings/advanced_settings_page.h"

#include "ui_common/toast/message_bar.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "models/clash_config.h"
#include "models/settings_props.h"
#include "screens/settings/settings_checks.h"
#include "screens/settings/settings_list.h"
#include "shell/settings/switch_rows.h"
#include "state/derived_state.h"
#include "state/state_container.h"
#include "ui_common/page/list_editor_page.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/toast/message_bar.h"
#include "ui_common/widgets/buttons.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

// Calling an empty std::function throws, so a port that was not set ends in a log line naming the
// row instead. The click then has no other effect.
void callOrLog(const std::function<void()>& port, const char* row) {
  if (port) {
    port();
    return;
  }
  appLog(QStringLiteral("[settings] ") + QString::fromLatin1(row) + QStringLiteral(": not built"));
}

// Hands back the same pointer so that a row can be built, named and returned or appended in one
// expression. The row must not be null.
ListItem* named(ListItem* row, const QString& name) {
  row->setObjectName(name);
  return row;
}

// Precondition: the section and key name a row that is in the list. The assert checks this in
// debug builds only. The result is a reference, so keep the list alive while using it, or copy the
// row as externalControllerRow does.
const SettingsSwitchRow& switchRow(const QList<SettingsSwitchRow>& rows, const char* section, const char* key) {
  const SettingsSwitchRow* row = findSwitchRow(rows, QString::fromLatin1(section), QString::fromLatin1(key));
  Q_ASSERT(row);
  return *row;
}

// "en", "ja", "zh_CN": the stored text of a locale; empty is the default.
QString localeLabel(const QVariant& value) {
  // The language row offers an empty string for "no locale chosen", which is why empty reads as
  // the default text here. A name such as "zh_CN" is shown as it is stored.
  const QString name = value.toString();
  return name.isEmpty() ? localizedMessage(QStringLiteral("Default"), QStringLiteral("defaultText")) : name;
}

// The colours are written into the style sheet text when the badge is made, so a badge keeps the
// scheme of that moment until its row is built again.
QWidget* advancedBadge() {
  const ColorScheme& s = Theme::current().scheme();
  auto* badge = plainLabel(localizedMessage("Advanced", "proxyChainEntryBadge"));
  badge->setObjectName(QStringLiteral("advancedBadge"));
  QFont f = Theme::current().font(TextRole::labelSmall);
  f.setWeight(QFont::DemiBold);
  badge->setFont(f);
  badge->setContentsMargins(space::tight, space::hair, space::tight, space::hair);
  // The first arg call fills %1 to %3 together; the second fills the lowest marker left, %4, with
  // the corner radius.
  badge->setStyleSheet(QStringLiteral("color: %1; background: %2; border: 1px solid %3; border-radius: %4px;")
                           .arg(s.onTertiaryContainer.name(), s.tertiaryContainer.name(), s.tertiary.name())
                           .arg(radius::sm));
  return badge;
}

// Common frame of the entry pages: a back button, no search. The returned page has no parent yet,
// so whoever receives it has to show it or delete it.
PageScaffold* framed(const QString& title, QWidget* body, const QString& name) {
  auto* page = new PageScaffold(title, body);
  page->setObjectName(name);
  page->setSearchEnabled(false);
  page->setShowBack(true);
  return page;
}

}  // namespace

// Depends on nothing but the two flags and the current language. With both false it gives three
// sections of 2, 4 and 3 rows; with both true the first section has 3 rows and a fourth section
// holds the single tools row.
QList<QPair<QString, QList<AdvancedSettingsRow>>> advancedSettingsSections(bool hasScripts, bool hasTools) {
  using R = AdvancedSettingsRow;
  QList<R> lines{R::proxyChain, R::addedRules};
  if (hasScripts) lines << R::scripts;
  QList<QPair<QString, QList<R>>> out;
  out.append({localizedMessage("Lines and rules", "advancedLinesRules"), lines});
  out.append({localizedMessage("Network", "advancedNetwork"), {R::basicConfig, R::network, R::dns, R::access}});
  out.append({localizedMessage("Software", "advancedSoftware"), {R::locale, R::application, R::hotkey}});
  if (hasTools) out.append({localizedMessage("Troubleshooting tools", "advancedTools"), {R::tools}});
  return out;
}

QString addedRulesSubtitle(int count) {
  // Zero shares this text with a list that is still loading or failed to load, because rowFor
  // passes 0 for those as well.
  if (count < 1)
    return localizedMessage("Hand-written raw rules · not governed by the custom rules switch", "addedRulesNone");
  return pluralMessage(count, QStringLiteral("addedRulesCount"),
                       {QStringLiteral("1 rule · not governed by the custom rules switch"), {}, {},
                        QStringLiteral("{x} rules · not governed by the custom rules switch")});
}

QString accessControlSubtitle(const AccessControlProps& props) {
  // Off wins over the mode and over whatever the lists hold. Once on, the count comes from the
  // list the mode uses: with 3 accepted and 5 rejected names, acceptSelected reports 3 and the
  // other branch reports 5.
  if (!props.enable) return localizedMessage("Off · no app excluded", "accessControlOff");
  if (props.mode == AccessControlMode::acceptSelected)
    return localizedMessage(QStringLiteral("Only {x} apps go through the proxy"), QStringLiteral("accessControlOnly"),
                            {QString::number(props.acceptList.size())});
  return localizedMessage(QStringLiteral("{x} apps excluded, going direct"), QStringLiteral("accessControlExcluded"),
                          {QString::number(props.rejectList.size())});
}

// Hands the base class a fresh empty widget as its body, then gives that body the layout which
// rebuild fills. The ports are taken by value and moved in, so the page has its own copy.
AdvancedSettingsPage::AdvancedSettingsPage(StateContainer& state, DerivedState& derived, AdvancedSettingsPorts ports,
                                           QWidget* parent)
    : PageScaffold(localizedMessage("Advanced settings", "advancedSettings"), new QWidget, parent),
      state_(state),
      derived_(derived),
      ports_(std::move(ports)) {
  setObjectName(QStringLiteral("advancedSettingsPage"));
  // Created before the first rebuild because rowFor passes this pointer on to the UWP and loopback
  // rows. It is a child of the page and not part of the list, so it stays when the rows are
  // replaced.
  bar_ = new PageMessageBar(this);
  setSearchEnabled(false);
  setShowBack(true);
  // rebuild casts the body's layout to QVBoxLayout without a check, so the body must keep a layout
  // of this type.
  auto* frame = new QVBoxLayout(body());
  frame->setContentsMargins(0, 0, 0, 0);
  QPointer<AdvancedSettingsPage> self(this);
  // Several changes in one turn rebuild once.
  auto queue = [self](const auto&, const auto&) {
    if (self) self->rebuildLater_.request();
  };
  // Scripts and tools decide which sections and rows exist; the rules and the VPN setting feed
  // subtitles. A row added to rowFor that shows another provider's value at build time needs that
  // provider listed here too, or its text goes stale. The handles are kept in a member so that
  // they last as long as the page.
  watches_ << state_.scriptsProvider.listen(queue) << state_.globalRulesProvider.listen(queue)
           << derived_.moreToolsSelectorStateProvider.listen(queue) << state_.vpnSettingProvider.listen(queue);
  // The first build is made directly and not queued, so the page has its rows when the constructor
  // returns.
  rebuild();
}

AdvancedSettingsPage::~AdvancedSettingsPage() = default;

// Takes ownership of the page: it goes to the pushPage port, or is deleted if that port is empty,
// since nothing else would free it. A null page means the factory was missing or made nothing, and
// is logged under the row's name.
void AdvancedSettingsPage::push(QWidget* page, const char* row) {
  if (!page) {
    appLog(QStringLiteral("[settings] ") + QString::fromLatin1(row) + QStringLiteral(": not built"));
    return;
  }
  if (ports_.pushPage) ports_.pushPage(page);
  else delete page;
}

// Makes a new widget on each call and keeps no reference to it, so the caller must place or delete
// it. Counts and subtitles passed as plain strings are read now and stay fixed until the next
// rebuild.
QWidget* AdvancedSettingsPage::rowFor(AdvancedSettingsRow row) {
  QPointer<AdvancedSettingsPage> self(this);
  // Wraps a page factory into a click handler. The factory runs at the click and not while the
  // list is built, and an empty one yields null, which push logs. The name is kept as a bare
  // pointer, so pass a string literal.
  auto pushing = [self](std::function<QWidget*()> factory, const char* name) {
    return [self, factory, name] {
      if (self) self->push(factory ? factory() : nullptr, name);
    };
  };
  switch (row) {
    case AdvancedSettingsRow::proxyChain: {
      auto* item = new ListItem({.title = localizedMessage("Chained proxy", "proxyChainEntry"),
                                 .subtitle = localizedMessage("For advanced users · multi-hop forwarding", "proxyChainEntryDesc"),
                                 .leading = rowIcon(IconName::shield),
                                 .trailing = advancedBadge()},
                                OpenPageAction{[f = ports_.openProxyChain](auto) { callOrLog(f, "proxy chain"); }, {}});
      return named(item, QStringLiteral("advanced-proxy-chain"));
    }
    case AdvancedSettingsRow::addedRules: {
      const auto rules = state_.globalRulesProvider.value();
      // A value counts only in the data phase. While loading or after a failure the count is 0 and
      // the row shows its "none" text.
      const int count = rules.phase == AsyncPhase::data && rules.value ? int(rules.value->size()) : 0;
      return named(entryRow(localizedMessage(QStringLiteral("Added rules"), QStringLiteral("addedRules")),
                            addedRulesSubtitle(count), IconName::rule,
                            [f = ports_.openAddedRules] { callOrLog(f, "added rules"); }),
                   QStringLiteral("advanced-added-rules"));
    }
    case AdvancedSettingsRow::scripts: {
      const auto scripts = state_.scriptsProvider.value();
      // Unlike the rules above, the phase is not checked here. rebuild places this row only once
      // scripts are loaded and not empty, so the count is at least 1 there; a direct call to
      // rowFor may show 0.
      const int count = scripts.value ? int(scripts.value->size()) : 0;
      return named(entryRow(localizedMessage(QStringLiteral("Script"), QStringLiteral("script")) +
                                QStringLiteral("（%1）").arg(count),
                            localizedMessage(QStringLiteral("Override script"), QStringLiteral("overrideScript")),
                            IconName::edit, [f = ports_.openScripts] { callOrLog(f, "scripts"); }),
                   QStringLiteral("advanced-scripts"));
    }
    case AdvancedSettingsRow::basicConfig:
      return named(entryRow(localizedMessage(QStringLiteral("Basic configuration"), QStringLiteral("basicConfig")),
                            localizedMessage(QStringLiteral("Modify the basic configuration globally"),
                                             QStringLiteral("basicConfigDesc")),
                            IconName::settings,
                            [self] {
                              // The new page gets a copy of the ports, so its rows do not depend
                              // on this page staying alive. The state goes by reference.
                              if (self) self->push(basicConfigPage(self->state_, self->ports_), "basic configuration");
                            }),
                   QStringLiteral("advanced-basic-config"));
    case AdvancedSettingsRow::network:
      return named(entryRow(localizedMessage(QStringLiteral("Network"), QStringLiteral("network")),
                            localizedMessage(QStringLiteral("Modify network-related settings"),
                                             QStringLiteral("networkDesc")),
                            IconName::globe,
                            [self] {
                              if (self) self->push(networkSettingsPage(self->state_, self->ports_), "network");
                            }),
                   QStringLiteral("advanced-network"));
    case AdvancedSettingsRow::dns:
      return named(entryRow(QStringLiteral("DNS"),
                            localizedMessage(QStringLiteral("Update DNS related settings"), QStringLiteral("dnsDesc")),
                            IconName::networkCheck, pushing(ports_.dnsPage, "dns")),
                   QStringLiteral("advanced-dns"));
    case AdvancedSettingsRow::access:
      // The subtitle is worked out once per build; the watch on vpnSettingProvider in the
      // constructor is what renews it after the lists or the mode change.
      return named(entryRow(localizedMessage(QStringLiteral("Access control"), QStringLiteral("accessControl")),
                            accessControlSubtitle(state_.vpnSettingProvider.value().accessControlProps),
                            IconName::shield, pushing(ports_.accessControlPage, "access control")),
                   QStringLiteral("advanced-access"));
    case AdvancedSettingsRow::locale: {
      OptionRowSpec spec;
      spec.title = localizedMessage(QStringLiteral("Language"), QStringLiteral("language"));
      spec.icon = IconName::globe;
      spec.options = {QString(), QStringLiteral("en"), QStringLiteral("ja"), QStringLiteral("ru"),
                      QStringLiteral("zh_CN")};
      // The callbacks hold the state container and not the page, so they need no check that the
      // page still exists.
      StateContainer* state = &state_;
      spec.value = [state] { return QVariant(state->appSettingProvider.value().locale.value_or(QString())); };
      spec.textOf = localeLabel;
      // Only a choice reaches here: a dismissed dialog keeps the language.
      spec.write = [state](QVariant chosen) {
        const QString name = chosen.toString();
        AppSettingProps next = state->appSettingProvider.value();
        // Reverses value_or above: "" is stored as no locale, "ja" as "ja".
        next.locale = name.isEmpty() ? std::nullopt : std::optional<QString>(name);
        state->appSettingProvider.set(std::move(next));
      };
      return named(optionSettingRow(state_, std::move(spec)), QStringLiteral("advanced-locale"));
    }
    case AdvancedSettingsRow::application:
      return named(entryRow(localizedMessage(QStringLiteral("Application"), QStringLiteral("application")),
                            localizedMessage(QStringLiteral("Modify application related settings"),
                                             QStringLiteral("applicationDesc")),
                            IconName::settings,
                            [self] {
                              if (self) self->push(applicationSettingsPage(self->state_), "application");
                            }),
                   QStringLiteral("advanced-application"));
    case AdvancedSettingsRow::hotkey:
      return named(entryRow(localizedMessage(QStringLiteral("Hotkey Management"), QStringLiteral("hotkeyManagement")),
                            localizedMessage(QStringLiteral("Use keyboard to control applications"),
                                             QStringLiteral("hotkeyManagementDesc")),
                            IconName::bolt, pushing(ports_.hotkeyPage, "hotkeys")),
                   QStringLiteral("advanced-hotkey"));
    case AdvancedSettingsRow::uwpCompat:
      return new UwpCompatRow({}, bar_);
    case AdvancedSettingsRow::loopback:
      return loopbackToolRow(bar_);
    // One enum value becomes a column of several rows, one per tool, so that the section list can
    // treat the tools as a single entry.
    case AdvancedSettingsRow::tools: {
      auto* column = new QWidget;
      column->setObjectName(QStringLiteral("advanced-tools"));
      auto* box = new QVBoxLayout(column);
      box->setContentsMargins(0, 0, 0, 0);
      box->setSpacing(0);
      for (const NavigationItem& tool : derived_.moreToolsSelectorStateProvider.value().navigationItems) {
        const QString label = memberName(tool.label);
        // The label's member name serves both as the fallback text and as the message key; the
        // description below is used the same way.
        const QString title = localizedMessage(label, label);
        std::optional<QString> subtitle;
        if (tool.description) subtitle = localizedMessage(*tool.description, *tool.description);
        // Copied because the click comes long after the loop variable is gone.
        const PageLabel target = tool.label;
        auto* item = entryRow(title, subtitle, IconName::settings, [self, target] {
          if (!self) return;
          if (self->ports_.openTool) self->ports_.openTool(target);
          else appLog(QStringLiteral("[settings] tool ") + memberName(target) + QStringLiteral(": not built"));
        });
        item->setObjectName(QStringLiteral("advanced-tool-") + label);
        box->addWidget(item);
      }
      return column;
    }
  }
  // Each enum member returns in the switch, so this is reached only by a number cast to the enum
  // from outside its members. rebuild skips a null row.
  return nullptr;
}

// Throws the whole list away and builds it anew instead of patching rows, so anything a row must
// remember belongs in a provider. Requests from the watches arrive through rebuildLater_.
void AdvancedSettingsPage::rebuild() {
  auto* frame = static_cast<QVBoxLayout*>(body()->layout());
  // Has to come before the new list is added: without it, each rebuild would put another list
  // below the previous one.
  clearLayout(frame);
  const auto scripts = state_.scriptsProvider.value();
  // The scripts row waits for loaded data that is not empty, so it is absent while loading and
  // appears with the rebuild that the provider's change triggers.
  const bool hasScripts = scripts.phase == AsyncPhase::data && scripts.value && !scripts.value->isEmpty();
  const bool hasTools = !derived_.moreToolsSelectorStateProvider.value().navigationItems.isEmpty();
  QList<QWidget*> sections;
  // Tells settingsSection which section opens the list; true for one section and false for those
  // after it.
  bool first = true;
  for (const auto& [title, rows] : advancedSettingsSections(hasScripts, hasTools)) {
    QList<QWidget*> widgets;
    for (AdvancedSettingsRow row : rows)
      if (QWidget* w = rowFor(row)) widgets << w;
    sections << settingsSection(title, widgets, first);
    first = false;
  }
  frame->addWidget(settingsList(QStringLiteral("advanced-settings-list"), sections));
}

// Of the ports, this page uses just openBypassDomains, which its row copies. The other rows work
// on the state alone.
PageScaffold* networkSettingsPage(StateContainer& state, AdvancedSettingsPorts ports) {
  const QList<SettingsSwitchRow> switches = settingsSwitchRows(state);
  // The desktop's proxy setting, not a VPN service's.
  auto* systemProxy = watchedSwitchRow(state, switchRow(switches, "network", "systemProxy"),
                                       localizedMessage("Point the desktop's proxy setting at this client", "systemProxyDesktopDesc"));
  auto* bypass = entryRow(localizedMessage(QStringLiteral("Bypass domain"), QStringLiteral("bypassDomain")),
                          localizedMessage(QStringLiteral("System proxy only; direct access for NAS, routers, and LAN services"),
                                           QStringLiteral("bypassDomainDesc")),
                          std::nullopt, [f = ports.openBypassDomains] { callOrLog(f, "bypass domains"); });
  bypass->setObjectName(QStringLiteral("network-bypass"));
  auto* tun = watchedSwitchRow(state, switchRow(switches, "general", "tun"),
                               localizedMessage("The virtual interface hands traffic to this app's core. The first time, and after "
                                    "an upgrade, confirm in the system's authorization window.",
                                    "tunRowDesc"));
  OptionRowSpec stack;
  stack.title = localizedMessage(QStringLiteral("Stack mode"), QStringLiteral("stackMode"));
  // Options travel as int inside a QVariant and are cast back in textOf and write. The list comes
  // from the enum's members, so a new stack mode shows up here without a change.
  for (TunStack s : enumMembers<TunStack>()) stack.options << QVariant(int(s));
  StateContainer* st = &state;
  stack.value = [st] { return QVariant(int(st->patchClashConfigProvider.value().tun.stack)); };
  stack.textOf = [](const QVariant& v) { return memberName(TunStack(v.toInt())); };
  stack.write = [st](QVariant chosen) {
    // The copy is taken at the moment of writing. A config kept from when the page was built would
    // put back old values in fields that were changed since.
    ClashConfig next = st->patchClashConfigProvider.value();
    next.tun.stack = TunStack(chosen.toInt());
    st->patchClashConfigProvider.set(std::move(next));
  };
  auto* stackRow = optionSettingRow(state, std::move(stack));
  stackRow->setObjectName(QStringLiteral("network-stack"));
  QScrollArea* list = settingsList(
      QStringLiteral("network-settings-list"),
      {settingsSection(localizedMessage(QStringLiteral("System"), QStringLiteral("system")), {systemProxy, bypass}, true),
       settingsSection(localizedMessage(QStringLiteral("Options"), QStringLiteral("options")), {tun, stackRow})});
  return framed(localizedMessage(QStringLiteral("Network"), QStringLiteral("network")), list,
                QStringLiteral("networkSettingsPage"));
}

// The rows come from two groups of switches, "application" and "general", but are shown as one
// section without a title. Their order here is the order on screen.
PageScaffold* applicationSettingsPage(StateContainer& state) {
  const QList<SettingsSwitchRow> switches = settingsSwitchRows(state);
  QList<QWidget*> rows;
  rows << autoLaunchRow(state, switches)
       << watchedSwitchRow(state, switchRow(switches, "application", "minimizeOnExit"))
       << watchedSwitchRow(state, switchRow(switches, "application", "silentLaunch"))
       << watchedSwitchRow(state, switchRow(switches, "application", "tabAnimation"))
       << watchedSwitchRow(state, switchRow(switches, "application", "logcat"))
       << watchedSwitchRow(state, switchRow(switches, "general", "autoCloseConnections"))
       << watchedSwitchRow(state, switchRow(switches, "general", "onlyStatisticsProxy"));
  // No "Background update download": this desktop installs a release
  // through the browser and never downloads one itself.
  return framed(localizedMessage(QStringLiteral("Application"), QStringLiteral("application")),
                settingsList(QStringLiteral("application-settings-list"), {settingsSection(std::nullopt, rows, true)}),
                QStringLiteral("applicationSettingsPage"));
}

// The switch item, the address line and the copy button are built once; sync then sets their state
// from the stored value and the sign-in. It runs once at the end of the build and again on each
// change of patchClashConfigProvider, which is also when signedIn is asked again. An empty
// signedIn counts as not signed in.
QWidget* externalControllerRow(StateContainer& state, std::function<bool()> signedIn,
                               std::function<QCoro::Task<QString>()> secret) {
  const QList<SettingsSwitchRow> switches = settingsSwitchRows(state);
  // A copy, not a reference: sync and the toggle handler use the row after this function has
  // returned and its local list is gone.
  const SettingsSwitchRow row = switchRow(switches, "general", "externalController");
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("externalControllerRow"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The subtitle is empty rather than left out because sync writes its text through
  // subtitleLabel().
  auto* item = new ListItem({.title = localizedMessage(row.title, row.titleKey), .subtitle = QString()});
  item->setObjectName(QStringLiteral("switch-general-externalController"));
  auto* details = plainLabel();
  details->setObjectName(QStringLiteral("controllerDetails"));
  details->setTextInteractionFlags(Qt::TextSelectableByMouse);
  details->setProperty("textRole", QStringLiteral("muted"));
  details->setContentsMargins(space::lg, 0, space::lg, space::sm);
  details->hide();
  QPointer<QLabel> detailsGuard(details);
  QToolButton* copy = iconButton(IconName::copy, localizedMessage(QStringLiteral("Copy"), QStringLiteral("copy")),
                                 [detailsGuard] {
                                   // Copies the property, which holds the bare secret, and not the
                                   // label text with its address and caption. The property is
                                   // empty until a read has succeeded, and so is the copied text.
                                   if (detailsGuard)
                                     QApplication::clipboard()->setText(detailsGuard->property("secret").toString());
                                 });
  copy->setObjectName(QStringLiteral("copyControllerSecret"));
  copy->hide();
  auto* detailRow = new QHBoxLayout;
  detailRow->addWidget(details, 1);
  detailRow->addWidget(copy);
  column->addWidget(item);
  column->addLayout(detailRow);
  QPointer<ListItem> guard(item);
  QPointer<QToolButton> copyGuard(copy);
  // Captures guarded pointers for the widgets, since the provider holds this callback and not the
  // widgets. The row and both ports are captured by value for the same reason.
  auto sync = [guard, detailsGuard, copyGuard, row, signedIn, secret] {
    if (!guard) return;
    // While the service manages the core, the controller stays closed.
    const bool locked = signedIn && signedIn();
    const bool open = row.value();
    // The description key doubles as the fallback text. It is dereferenced without a check, so
    // this switch row must have one.
    guard->subtitleLabel()->setText(locked ? localizedMessage("Not available while signed in", "externalControllerLocked")
                                           : localizedMessage(*row.descriptionKey, *row.descriptionKey));
    // While locked the switch shows off and has no handler, but the stored value is left alone. A
    // controller that was open before signing in therefore shows as open again at the first sync
    // after signing out.
    if (locked) guard->setAction(SwitchToggle{false, {}});
    else guard->setAction(SwitchToggle{open, [row](bool v) { row.onChanged(v); }});
    // Set in both directions on each sync, so that the control is usable again once the lock ends.
    if (guard->switchControl()) guard->switchControl()->setEnabled(!locked);
    const bool showDetails = open && !locked;
    detailsGuard->setVisible(showDetails);
    copyGuard->setVisible(showDetails);
    // Without a secret port the line becomes visible but stays blank, as the address is written
    // together with the secret below.
    if (!showDetails || !secret) return;
    // The coroutine takes its data as parameters because those are copied into its frame. Captures
    // would live in the temporary lambda, which is destroyed when this statement ends, while the
    // read may still be waiting.
    [](QPointer<QLabel> label, std::function<QCoro::Task<QString>()> read) -> QCoro::Task<> {
      QString value;
      try {
        // Both the call and the await stand inside the try, so a port that throws at once is
        // handled like a read that fails later: the failure is logged and value stays empty.
        auto reading = read();
        value = co_await std::move(reading);
      } catch (...) {
        appLog(QStringLiteral("[settings] controller secret unreadable: ") + describeException(std::current_exception()),
               LogLevel::warning);
      }
      // The page may have been closed while the read was waiting, so the label is checked again
      // after the await.
      if (!label) co_return;
      // Keeps the raw value for the copy button. An empty secret is stored as empty, although the
      // text below shows a dash for it.
      label->setProperty("secret", value);
      label->setText(QStringLiteral("127.0.0.1:%1 · ").arg(kControllerPort) +
                     localizedMessage(QStringLiteral("Secret: "), QStringLiteral("controllerSecretLabel")) +
                     (value.isEmpty() ? QStringLiteral("—") : value));
    }(detailsGuard, secret);
  };
  sync();
  // The handle needs an owner that lasts beyond this function. The handler on destroyed shares it
  // and clears it, which ties the listening to the life of the box.
  auto watch = std::make_shared<QList<ListenHandle>>(
      QList<ListenHandle>{state.patchClashConfigProvider.listen([sync](const auto&, const auto&) { sync(); })});
  QObject::connect(box, &QObject::destroyed, [watch] { watch->clear(); });
  return box;
}

// Fills rows in the order they appear on screen. Each handler copies the one port it needs, so the
// ports argument itself need not outlive the call.
PageScaffold* basicConfigPage(StateContainer& state, AdvancedSettingsPorts ports) {
  const QList<SettingsSwitchRow> switches = settingsSwitchRows(state);
  StateContainer* st = &state;
  QList<QWidget*> rows;

  OptionRowSpec level;
  level.title = localizedMessage(QStringLiteral("Log level"), QStringLiteral("logLevel"));
  // Written out by hand, from the most to the least verbose, unlike the stack modes on the network
  // page. A new log level must be added here to be offered.
  for (LogLevel l : {LogLevel::debug, LogLevel::info, LogLevel::warning, LogLevel::error, LogLevel::silent})
    level.options << QVariant(int(l));
  level.value = [st] { return QVariant(int(st->patchClashConfigProvider.value().logLevel)); };
  level.textOf = [](const QVariant& v) { return memberName(LogLevel(v.toInt())); };
  level.write = [st](QVariant chosen) {
    ClashConfig next = st->patchClashConfigProvider.value();
    next.logLevel = LogLevel(chosen.toInt());
    st->patchClashConfigProvider.set(std::move(next));
  };
  rows << named(optionSettingRow(state, std::move(level)), QStringLiteral("basic-log-level"));

  TextRowSpec keepAlive;
  keepAlive.title = localizedMessage(QStringLiteral("Tcp keep alive interval"), QStringLiteral("keepAliveIntervalDesc"));
  // The bare number is what gets edited, while the subtitle adds the unit: a stored 30 is edited
  // as "30" and shown as "30 Seconds" in English.
  keepAlive.value = [st] { return QString::number(st->patchClashConfigProvider.value().keepAliveInterval); };
  keepAlive.subtitle = [st] {
    return QString::number(st->patchClashConfigProvider.value().keepAliveInterval) + QLatin1Char(' ') +
           localizedMessage(QStringLiteral("Seconds"), QStringLiteral("seconds"));
  };
  keepAlive.resetValue = QStringLiteral("30");
  keepAlive.validator = keepAliveError;
  keepAlive.maxLength = kKeepAliveMaxLength;
  keepAlive.write = [st](QString value) {
    // Checked again at the write, whatever the dialog did before, so toInt only sees text that
    // keepAliveError accepts. Rejected text leaves the stored interval unchanged.
    if (keepAliveError(value)) return;
    ClashConfig next = st->patchClashConfigProvider.value();
    next.keepAliveInterval = value.toInt();
    st->patchClashConfigProvider.set(std::move(next));
  };
  rows << named(textSettingRow(state, std::move(keepAlive)), QStringLiteral("basic-keep-alive"));

  TextRowSpec testUrl;
  testUrl.title = localizedMessage(QStringLiteral("Test url"), QStringLiteral("testUrl"));
  testUrl.value = [st] { return st->appSettingProvider.value().testUrl; };
  testUrl.resetValue = kDefaultTestUrl;
  // The title is copied into the lambda here, as testUrl is moved away when the row is built and
  // its title can't be relied on afterwards.
  testUrl.validator = [label = testUrl.title](const QString& t) { return webAddressError(t, label); };
  testUrl.maxLength = kUrlMaxLength;
  testUrl.write = [st, label = testUrl.title](QString value) {
    // The same check as the validator, repeated so that a rejected address never replaces the
    // stored one.
    if (webAddressError(value, label)) return;
    AppSettingProps next = st->appSettingProvider.value();
    next.testUrl = value;
    st->appSettingProvider.set(std::move(next));
  };
  rows << named(textSettingRow(state, std::move(testUrl)), QStringLiteral("basic-test-url"));

  // The subtitle is set anew on each call of this handler, so the port number follows the config.
  auto* port = followingRow(state, {.title = localizedMessage(QStringLiteral("Port"), QStringLiteral("port")),
                                    .subtitle = QString()},
                            [st, open = ports.openPortSettings](ListItem& row) {
                              row.subtitleLabel()->setText(
                                  QString::number(st->patchClashConfigProvider.value().mixedPort));
                              // The action is set only while the row has none. Later calls then
                              // renew the text without replacing the click handler each time.
                              if (std::holds_alternative<std::monostate>(row.action()))
                                row.setAction(OpenPageAction{[open](auto) {
                                                               if (open) open();
                                                               else appLog(QStringLiteral("[settings] ports dialog: not built"));
                                                             },
                                                             {}});
                            });
  rows << named(port, QStringLiteral("basic-port"));

  auto* hosts = entryRow(QStringLiteral("Hosts"), localizedMessage(QStringLiteral("Add Hosts"), QStringLiteral("hostsDesc")),
                         std::nullopt, [st, push = ports.pushPage] {
                           KeyValueList entries;
                           // Read at the click, so the editor starts from the hosts of that
                           // moment. The named copy also keeps the map alive while the loop runs
                           // over it.
                           const ClashConfig config = st->patchClashConfigProvider.value();
                           for (const auto& [key, value] : config.hosts) entries.append({key, value});
                           auto* editor = keyValueMapEditor(
                               QStringLiteral("Hosts"), entries, {}, {}, 1024, 4096,
                               [st](std::optional<KeyValueList> edited) {
                                 // No value means nothing is to be stored. That differs from an
                                 // empty list, which goes on and clears the hosts.
                                 if (!edited) return;
                                 ClashConfig next = st->patchClashConfigProvider.value();
                                 // Emptied before the edited entries go in; otherwise hosts
                                 // deleted or renamed in the editor would stay in the config.
                                 next.hosts = {};
                                 for (const auto& [k, v] : *edited) next.hosts.insert(k, v);
                                 st->patchClashConfigProvider.set(std::move(next));
                               });
                           // The editor has no owner yet, so it is deleted when there is no port
                           // to take it.
                           if (push) push(editor);
                           else delete editor;
                         });
  rows << named(hosts, QStringLiteral("basic-hosts"));

  rows << watchedSwitchRow(state, switchRow(switches, "general", "ipv6"));
  // The LAN panel follows allow LAN: under the row while it is on.
  auto* lan = new QWidget;
  // The switch and its panel are wrapped in one widget, so they count as a single row of the
  // section and the panel stays directly under its switch.
  lan->setObjectName(QStringLiteral("allowLanGroup"));
  auto* lanColumn = new QVBoxLayout(lan);
  lanColumn->setContentsMargins(0, 0, 0, 0);
  lanColumn->setSpacing(0);
  lanColumn->addWidget(watchedSwitchRow(state, switchRow(switches, "general", "allowLan")));
  auto* panelHost = new QWidget;
  panelHost->setObjectName(QStringLiteral("lanPanelHost"));
  auto* panelBox = new QVBoxLayout(panelHost);
  panelBox->setContentsMargins(space::lg, 0, space::lg, space::sm);
  // The port may be empty, and the panel it returns may be null. The host then stays without
  // content and is still shown and hidden with the switch.
  if (ports.lanPanel)
    if (QWidget* panel = ports.lanPanel()) panelBox->addWidget(panel);
  lanColumn->addWidget(panelHost);
  QPointer<QWidget> hostGuard(panelHost);
  auto showPanel = [hostGuard, st] {
    if (hostGuard) hostGuard->setVisible(st->patchClashConfigProvider.value().allowLan);
  };
  // Sets the starting visibility from the stored value; the watch below covers later changes.
  showPanel();
  auto lanWatch = std::make_shared<ListenHandle>(
      state.patchClashConfigProvider.listen([showPanel](const auto&, const auto&) { showPanel(); }));
  // The shared handle keeps the watch going after this function returns, and resetting it when the
  // group is destroyed ends it. The guard in showPanel covers a call made when the host is already
  // gone.
  QObject::connect(lan, &QObject::destroyed, [lanWatch] { lanWatch->reset(); });
  rows << lan;
  rows << watchedSwitchRow(state, switchRow(switches, "general", "unifiedDelay"));
  rows << watchedSwitchRow(state, switchRow(switches, "general", "appendSystemDns"));
  rows << watchedSwitchRow(state, switchRow(switches, "general", "findProcessMode"));
  rows << watchedSwitchRow(state, switchRow(switches, "general", "tcpConcurrent"));
  rows << watchedSwitchRow(state, switchRow(switches, "general", "geodataLoader"));
  // Only these two ports reach the controller row. It looks up its own switch again, so it can
  // also be built without this page.
  rows << externalControllerRow(state, ports.signedIn, ports.controllerSecret);
  return framed(localizedMessage(QStringLiteral("Basic configuration"), QStringLiteral("basicConfig")),
                settingsList(QStringLiteral("basic-config-list"), {settingsSection(std::nullopt, rows, true)}),
                QStringLiteral("basicConfigPage"));
}

}  // namespace quorvex
