#pragma once
// The client as main() composes it, in this process: signs in as the
// service double's demo user (the double named by QUORVEX_API_HOSTS and its
// neighbours), waits until connected with the session's configuration, and
// ends in order, leaving the session in the home. With `runAtStart` the
// settings ask the next start to run the proxy at once. Answers 0 when it
// got there, for a benchmark child's exit code.
#include <memory>

#include "account/auth_service.h"
#include "client_end.h"
#include "foundation/app_context.h"
#include "root/client_root.h"
#include "screens/signin/auth_gate_view.h"
#include "screens/signin/login_page.h"
#include "screens/signin/signin_widgets.h"
#include "shell/main_window.h"
#include "shell/navigation/page_navigator.h"
#include "spin_until.h"
#include "settings/config_store.h"
#include "state/app_controller.h"
#include "startup/startup_sequence.h"

namespace quorvex::bench {

inline int signInOnce(bool runAtStart = false) {
  auto context = std::make_unique<AppContext>();
  auto window = std::make_unique<MainWindow>();
  auto root = std::make_unique<ClientRoot>(*context, *window);
  auto sequence = std::make_unique<StartupSequence>(*context, root->windowPort(), [](const QString&) {});
  root->setStartupSequence(sequence.get());
  auto running = sequence->run();
  Q_UNUSED(running);
  AuthGateView* gate = nullptr;
  const bool page = spinUntil([&] {
    gate = window->rootNavigator() ? qobject_cast<AuthGateView*>(window->rootNavigator()->top()) : nullptr;
    return gate && gate->findChild<LoginPage*>() != nullptr;
  }, 30000);
  bool connected = false;
  if (page) {
    LoginPage* login = gate->findChild<LoginPage*>();
    login->emailField()->setText(QStringLiteral("demo@quorvex.test"));
    login->passwordField()->setText(QStringLiteral("demo-password"));
    login->submit();
    AuthService& auth = context->service<AuthService>();
    connected = spinUntil([&] {
      if (!auth.currentUser() || !root->shell() || !root->controller() || !root->controller()->isReady()) return false;
      const StateContainer& state = root->controller()->state();
      return state.coreStatusProvider.value() == CoreStatus::connected && !state.groupsProvider.value().isEmpty();
    }, 60000);
  }
  if (connected && runAtStart) {
    AppSettingProps props = root->controller()->state().appSettingProvider.value();
    props.autoRun = true;
    root->controller()->state().appSettingProvider.set(props);
    bool saved = false;
    auto saving = [&]() -> QCoro::Task<> {
      saved = co_await saveConfig(root->controller()->state().readConfigState());
    }();
    connected = spinUntil([&] { return saved; }, 10000);
  }
  endAssembledClient(context, window, root, sequence);
  return connected ? 0 : 1;
}

}  // namespace quorvex::bench
