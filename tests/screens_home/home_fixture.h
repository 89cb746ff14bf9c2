#pragma once
// A dashboard under test: its own context with a fake clock, a toast host
// to read messages from, a real state container with one profile, and the
// controller's start and stop recorded at the page's port. A start the port
// accepts marks the proxy as running, as the controller would.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "foundation/app_context.h"
#include "l10n/localized_message.h"
#include "screens/home/home_sources.h"
#include "state/app_debouncer.h"
#include "state/derived_state.h"
#include "state/state_container.h"
#include "support/fake_clock.h"
#include "ui_common/toast/toast_host.h"

namespace quorvex::test {

class HomeTest : public ::testing::Test {
 protected:
  void setMode(Mode mode) {
    state.patchClashConfigProvider.update([mode](ClashConfig c) {
      c.mode = mode;
      return c;
    });
  }
  void SetUp() override {
    clock = &FakeClock::install(context);
    // The dashboard is checked against its Chinese texts.
    loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});
    toasts = std::make_unique<ToastHost>(clock);
    context.service<ToastService>().setHost(toasts.get());
    Profile profile;
    profile.id = 7;
    profile.currentGroupName = QStringLiteral("节点选择");
    state.profilesProvider.set({profile});
    state.currentProfileIdProvider.set(qint64(7));
    state.initProvider.set(true);
    home.ports.updateStatus = [this](bool start) -> QCoro::Task<StartRequestOutcome> {
      calls.push_back({start});
      const StartRequestOutcome outcome = start ? startOutcome : StartRequestOutcome::stopRequested;
      if (start && outcome == StartRequestOutcome::accepted) {
        state.runTimeProvider.set(qint64(1));
        state.coreStatusProvider.set(CoreStatus::connected);
      }
      if (!start) {
        state.runTimeProvider.set(std::nullopt);
      }
      co_return outcome;
    };
    home.ports.requestIpRecheck = [this] { ++ipRechecks; };
    home.ports.openShop = [this] { ++shopOpens; };
  }
  void TearDown() override { context.service<ToastService>().setHost(nullptr); }

  QStringList toastTexts() const {
    QStringList out;
    for (const ToastEntry& entry : toasts->shown()) out << entry.text;
    return out;
  }
  static void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  void connected() {
    state.runTimeProvider.set(qint64(1));
    state.coreStatusProvider.set(CoreStatus::connected);
  }
  static UserInfo user(const QString& planType = QStringLiteral("P")) {
    UserInfo u;
    u.id = 42;
    u.email = QStringLiteral("demo@example.org");
    u.planName = QStringLiteral("个人套餐");
    u.planType = planType;
    u.userClass = 1;
    u.hasBought = true;
    u.transferTotal = 100LL << 30;
    u.transferUsed = 30LL << 30;
    return u;
  }

  struct Call {
    bool start;
  };

  AppContext context;
  FakeClock* clock = nullptr;
  std::unique_ptr<ToastHost> toasts;
  StateContainer state;
  DerivedState derived{state};
  AppDebouncer debouncer;
  HomeSources sources;
  HomeContext home{state, derived, debouncer, sources, {}};
  std::vector<Call> calls;
  StartRequestOutcome startOutcome = StartRequestOutcome::accepted;
  int ipRechecks = 0;
  int shopOpens = 0;
};

}  // namespace quorvex::test
