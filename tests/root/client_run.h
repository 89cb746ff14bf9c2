#pragma once
// One run of the assembled client in a test: the window, the root and the
// start-up sequence as main() builds them, against a given service, and
// their orderly end. A test may make several runs in one home, one after
// the other, as a user starting the client again would.
#include <QThreadPool>
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include <QPointer>

#include "account/auth_service.h"
#include "api/api_endpoint_settings.h"
#include "apply/apply_pipeline.h"
#include "foundation/app_context.h"
#include "lines/delay_tests.h"
#include "root/client_root.h"
#include "screens/proxies/proxies_page.h"
#include "screens/proxies/proxy_node_model.h"
#include "screens/signin/auth_gate_view.h"
#include "screens/signin/login_page.h"
#include "screens/signin/signin_widgets.h"
#include "shell/main_window.h"
#include "shell/navigation/app_shell.h"
#include "shell/navigation/page_navigator.h"
#include "state/app_controller.h"
#include "startup/start_gate.h"
#include "startup/startup_sequence.h"
#include "settings/config_store.h"
#include "support/eventually.h"
#include "support/local_ports.h"
#include "support/log_capture.h"
#include "support/wait.h"

namespace quorvex::test {

// A start as the start button makes it: decided by the start gate, which
// drives the controller below.
inline QCoro::Task<StartRequestOutcome> startThroughGate(AppContext& context,
                                                         AppController* controller,
                                                         StatusOptions options = {}) {
  return context.service<StartGate>().start(controller->shared_from_this(), std::move(options));
}
inline QCoro::Task<StartRequestOutcome> startThroughGate(
    AppContext& context, const std::shared_ptr<AppController>& controller, StatusOptions options = {}) {
  return startThroughGate(context, controller.get(), std::move(options));
}

// The start as above, expected to be accepted; otherwise the outcome with
// what the gate, the apply and the native start logged on the way.
inline ::testing::AssertionResult startedThroughGate(AppContext& context, AppController* controller,
                                                     StatusOptions options = {}) {
  LogCapture logs;
  const StartRequestOutcome outcome = waitRethrow(startThroughGate(context, controller, std::move(options)));
  if (outcome == StartRequestOutcome::accepted) return ::testing::AssertionSuccess();
  QStringList seen;
  for (const QString& line : logs.lines())
    if (line.contains("[start-gate]") || line.contains("[apply") || line.contains("[vpn-start]") ||
        line.contains("[setup-config]") || line.contains("[h0c]") || line.contains("lease") ||
        line.contains("[core") || line.contains("[restart"))
      seen << line;
  return ::testing::AssertionFailure() << "the start answered " << memberName(outcome).toStdString()
                                       << ", not accepted; on the way:\n"
                                       << seen.join('\n').toStdString();
}
inline ::testing::AssertionResult startedThroughGate(AppContext& context,
                                                     const std::shared_ptr<AppController>& controller,
                                                     StatusOptions options = {}) {
  return startedThroughGate(context, controller.get(), std::move(options));
}

struct ClientRun {
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<ClientRoot> root;
  std::unique_ptr<StartupSequence> sequence;

  ClientRun() = default;
  ClientRun(const ClientRun&) = delete;
  ClientRun& operator=(const ClientRun&) = delete;
  // A case that stopped at a failed assertion still ends its client in order.
  ~ClientRun() {
    if (context_) stop(*context_);
  }

  void start(AppContext& context, const ApiLocalRun& service) {
    context_ = &context;
    context.service<ApiEndpointSettings>().setLocalRun(service);
    // A home's first run keeps its proxy off the default port: a client of
    // another suite run on this machine, or the last case's core still
    // going away, may hold that one.
    ConfigStore& store = context.service<ConfigStore>();
    if (!waitRethrow(store.loadStoredConfigMap())) {
      Config own;
      own.patchClashConfig.mixedPort = freePort();
      EXPECT_TRUE(waitRethrow(store.saveConfig(own)));
    }
    window = std::make_unique<MainWindow>();
    root = std::make_unique<ClientRoot>(context, *window);
    sequence = std::make_unique<StartupSequence>(context, root->windowPort(), [](const QString&) {});
    root->setStartupSequence(sequence.get());
    auto running = sequence->run();
    Q_UNUSED(running);
  }

  void stop(AppContext& context) {
    context_ = nullptr;
    if (!sequence) return;
    // An apply a case set going (a page left just before its end) finishes
    // while the core and the compositions its completion tells still stand.
    if (context.has<ApplyPipeline>())
      eventually([&] { return !context.require<ApplyPipeline>().isLockHeld(); }, std::chrono::milliseconds(15000));
    bool stopped = false;
    [](StartupSequence* running, bool* done) -> QCoro::Task<> {
      co_await running->shutdown();
      *done = true;
    }(sequence.get(), &stopped);
    eventually([&] { return stopped; }, std::chrono::milliseconds(15000));
    // Background work of the session (file sweeps, sealing) ends while its
    // owners still stand.
    settleBackground(std::chrono::milliseconds(300));
    root.reset();
    sequence.reset();
    window.reset();
    // What the teardown itself set going ends before the context goes.
    settleBackground(std::chrono::milliseconds(500));
  }

  void signIn(AppContext& context, const QString& email, const QString& password) {
    AuthGateView* gate = nullptr;
    ASSERT_TRUE(eventually([&] {
      gate = window->rootNavigator() ? qobject_cast<AuthGateView*>(window->rootNavigator()->top()) : nullptr;
      return gate && gate->findChild<LoginPage*>() != nullptr;
    }, std::chrono::milliseconds(20000)));
    QPointer<LoginPage> login = gate->findChild<LoginPage*>();
    login->emailField()->setText(email);
    login->passwordField()->setText(password);
    login->submit();
    AuthService& auth = context.service<AuthService>();
    // The gate, and its login page with it, goes once the session stands.
    ASSERT_TRUE(eventually(
        [&] {
          // Shown, as the user meets it: over a shown window the shell is
          // built a turn before it shows.
          return auth.currentUser() && auth.currentUser()->email == email && root->shell() != nullptr &&
                 (!window->isVisible() || root->shell()->isVisible()) && root->controller()->isReady();
        },
        std::chrono::milliseconds(30000)))
        << (login ? login->errorMessage().toStdString() : std::string("(login page gone)"));
  }

  // Connected with this session's configuration: sign-out empties the groups.
  bool connected() const {
    const StateContainer& state = root->controller()->state();
    return state.coreStatusProvider.value() == CoreStatus::connected && !state.groupsProvider.value().isEmpty();
  }

  // Runs the lines page's delay test of the shown group against `testUrl`
  // and answers how many lines answered; -1 when the test never settled.
  int measureShownLines(AppContext& context, const QString& testUrl) {
    StateContainer& state = root->controller()->state();
    AppSettingProps settings = state.appSettingProvider.value();
    settings.testUrl = testUrl;
    state.appSettingProvider.set(settings);
    root->shell()->toPage(PageLabel::proxies);
    ProxiesPage* page = nullptr;
    if (!eventually([&] {
          page = root->shell()->findChild<ProxiesPage*>();
          return page && page->model()->rowCount() > 0;
        }, std::chrono::milliseconds(20000)))
      return -1;
    DelayAutoManager& delays = context.service<DelayAutoManager>();
    page->testShownGroup();
    auto settled = [&] {
      page->flushDelays();
      for (int row = 0; row < page->model()->rowCount(); ++row) {
        const QVariant delay = page->model()->index(row).data(ProxyNodeModel::DelayRole);
        if (!delay.isValid() || delay.toInt() == 0) return false;
      }
      return delays.runningBatches.value().isEmpty();
    };
    if (!eventually(settled, std::chrono::milliseconds(40000))) return -1;
    int measured = 0;
    for (int row = 0; row < page->model()->rowCount(); ++row)
      if (page->model()->index(row).data(ProxyNodeModel::DelayRole).toInt() >= 1) ++measured;
    return measured;
  }

  // At least `least` of the event loop, then until no worker runs and the
  // answers they queued have been taken: under load a fixed wait ended
  // before a worker did, and its answer resumed into the next case.
  static void settleBackground(std::chrono::milliseconds least) {
    spinFor(least);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
      QThreadPool::globalInstance()->waitForDone(1000);
      spinFor(std::chrono::milliseconds(50));
      if (QThreadPool::globalInstance()->activeThreadCount() == 0) break;
    }
  }

 private:
  AppContext* context_ = nullptr;
};

}  // namespace quorvex::test
