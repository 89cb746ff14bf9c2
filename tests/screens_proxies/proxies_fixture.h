#pragma once
// A proxies screen under test: its own context and fake clock, a toast host
// to read the tips from, a real state container with a profile, and the core
// side of the page recorded at its port.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <memory>

#include "foundation/app_context.h"
#include "l10n/localized_message.h"
#include "lines/delay_store.h"
#include "lines/delay_tests.h"
#include "screens/proxies/delay_test_link.h"
#include "screens/proxies/proxies_ports.h"
#include "screens/proxies/state_access.h"
#include "support/fake_clock.h"
#include "support/screen_harness.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/toast/toast_host.h"

namespace quorvex::test {

class ScreenTest : public ::testing::Test, protected ScreenHarness {
 protected:
  void SetUp() override {
    installScreen(context, "en", false);
    Profile profile;
    profile.id = 7;
    state.profilesProvider.set({profile});
    state.currentProfileIdProvider.set(qint64(7));
  }
  void TearDown() override {
    delays.reset();
    delayStore.reset();
    uninstallScreen(context);
  }

  static void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  static Group group(const QString& name, GroupType type, int nodes, const QString& prefix = QStringLiteral("n-")) {
    Group g;
    g.name = name;
    g.type = type;
    g.testUrl = QStringLiteral("https://probe.test/") + name;
    for (int i = 0; i < nodes; ++i) g.all.append(Proxy{prefix + QString::number(i), QStringLiteral("Vless"), {}});
    return g;
  }
  // List style over "Main" and "Video", whose profile picks a node of its
  // own for "Video": one group that does not follow the main one.
  void listStyleWithAFollowerThatLeft() {
    Group main = group(QStringLiteral("Main"), GroupType::Selector, 3);
    Group video = group(QStringLiteral("Video"), GroupType::Selector, 0);
    video.all = {Proxy{"Main", "Selector", {}}, Proxy{"n-1", "Vless", {}}};
    state.groupsProvider.set({main, video});
    Profile profile;
    profile.id = 7;
    profile.selectedMap.insert(QStringLiteral("Video"), QStringLiteral("n-1"));
    state.profilesProvider.set({profile});
    ProxiesStyleProps style;
    style.type = ProxiesType::list;
    state.proxiesStyleSettingProvider.set(style);
  }

  // The lines' delay tests behind the page's ports, asking `probe` (the
  // core's delay test) on the screen's fake clock.
  using Probe = std::function<QCoro::Task<std::optional<int>>(QString proxy, QString url)>;
  void joinDelays(ProxiesPorts& ports, Probe probe) {
    delayStore = std::make_unique<DelayStore>(state.delayDataSourceProvider, *clock);
    delays = std::make_unique<DelayAutoManager>(*clock, delayTestPortsOn(state, derived, std::move(probe)),
                                                delayStore.get());
    joinDelayTests(*delays, ports);
  }

  AppContext context;
  StateContainer state;
  DerivedState derived{state};
  std::unique_ptr<DelayStore> delayStore;
  std::unique_ptr<DelayAutoManager> delays;
};

}  // namespace quorvex::test
