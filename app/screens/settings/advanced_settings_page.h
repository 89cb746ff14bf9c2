#pragma once
// The advanced settings page and the entry pages it leads to: lines and
// rules (chained proxy, added rules, scripts), network (basic
// configuration, network, DNS, access control), software (language,
// application, hotkeys) and the troubleshooting tools.
//
//   ports.pushPage = [&](QWidget* page) { shell.pushSubPage(page); };
//   shell.pushSubPage(new AdvancedSettingsPage(state, derived, ports));
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>

#include "foundation/port_audit.h"
#include "models/enums/settings_enums.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/views/coalesced_call.h"

namespace quorvex {

class DerivedState;
class ListItem;
class StateContainer;

// `uwpCompat` and `loopback` sit in no section; their row still answers.
enum class AdvancedSettingsRow {
  proxyChain, addedRules, scripts, basicConfig, network, dns, access, locale, application, hotkey, tools, uwpCompat,
  loopback
};

// The sections in order with their rows; scripts only when one exists, the
// tools section only with tools.
QList<QPair<QString, QList<AdvancedSettingsRow>>> advancedSettingsSections(bool hasScripts, bool hasTools);

struct AdvancedSettingsPorts {
  std::function<void(QWidget* page)> pushPage;
  std::function<void()> openProxyChain;
  std::function<void()> openAddedRules;
  std::function<void()> openScripts;
  // Pages of this folder the root builds with their own ports.
  std::function<QWidget*()> dnsPage;
  std::function<QWidget*()> hotkeyPage;
  std::function<QWidget*()> accessControlPage;
  std::function<void()> openBypassDomains;
  // A troubleshooting tool's page by its navigation label.
  std::function<void(PageLabel)> openTool;
  // The basic configuration page's questions.
  std::function<bool()> signedIn;
  std::function<QCoro::Task<QString>()> controllerSecret;
  std::function<QCoro::Task<>()> openPortSettings;
  std::function<QWidget*()> lanPanel;
  QV_PORTS(pushPage, openProxyChain, openAddedRules, openScripts, dnsPage, hotkeyPage, accessControlPage,
           openBypassDomains, openTool, signedIn, controllerSecret, openPortSettings, lanPanel)
};

// The panel under the allow-LAN row (the address other devices enter), as
// the network environment's composition installs it.
struct LanPanelFactory {
  using InstalledByComposition = void;
  std::function<QWidget*()> build;
  QV_PORTS(build)
};

// Texts of rows that read counts.
QString addedRulesSubtitle(int count);
QString accessControlSubtitle(const struct AccessControlProps& props);

class AdvancedSettingsPage : public PageScaffold {
  Q_OBJECT
 public:
  AdvancedSettingsPage(StateContainer& state, DerivedState& derived, AdvancedSettingsPorts ports,
                       QWidget* parent = nullptr);
  ~AdvancedSettingsPage() override;

  // The row of one member, placed or not.
  QWidget* rowFor(AdvancedSettingsRow row);

 private:
  void rebuild();
  void push(QWidget* page, const char* row);

  StateContainer& state_;
  DerivedState& derived_;
  AdvancedSettingsPorts ports_;
  QList<std::shared_ptr<void>> watches_;
  CoalescedCall rebuildLater_{this, [this] { rebuild(); }};
  class PageMessageBar* bar_ = nullptr;
};

// The entry pages: each a page frame over its rows.
PageScaffold* networkSettingsPage(StateContainer& state, AdvancedSettingsPorts ports);
PageScaffold* applicationSettingsPage(StateContainer& state);
PageScaffold* basicConfigPage(StateContainer& state, AdvancedSettingsPorts ports);

// The external controller row: the switch (locked while signed in) and,
// while open, the address and its secret to copy.
QWidget* externalControllerRow(StateContainer& state, std::function<bool()> signedIn,
                               std::function<QCoro::Task<QString>()> secret);

}  // namespace quorvex
