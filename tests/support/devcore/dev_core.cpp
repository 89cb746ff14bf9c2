/*
 * Runs the development core for tests, either through the client's launcher or as a bare child
 * process on a session's socket. Both ways depend on the build defining the path to the
 * executable; without it the starts answer false. Waits turn the event loop, so calls block the
 * test but not its events.
 */
#include "support/devcore/dev_core.h"

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "core/core_connect.h"
#include "core/core_launch.h"
#include "core/core_process.h"
#include "core/core_session.h"
#include "core/core_status.h"
#include "support/eventually.h"
#include "support/wait.h"

namespace quorvex::test {

using namespace std::chrono_literals;

bool startDevCoreIn(AppContext& context) {
#ifdef QUORVEX_DEVCORE_PATH
  auto& hooks = context.service<CoreHostHooks>();
  hooks.clientVersion = [] { return 1; };
  hooks.updateGroups = [](std::function<bool()>) -> QCoro::Task<> { co_return; };
  context.service<CoreLauncher>().setExecutableResolver(
      [] { return QStringLiteral(QUORVEX_DEVCORE_PATH); });
  if (waitRethrow(_connectCore(true)) != ConnectCoreResult::connected) return false;
  waitRethrow(_initCore());
  return true;
#else
  Q_UNUSED(context);
  return false;
#endif
}

void stopDevCoreIn(AppContext& context) {
  auto& launcher = context.service<CoreLauncher>();
  // Fetched before the shutdown: the shared pointer keeps the process object readable afterwards.
  // Without an attempt there is nothing to wait for.
  auto attempt = launcher.currentAttempt();
  std::shared_ptr<CoreProcess> process = attempt ? attempt->process() : nullptr;
  waitRethrow(launcher.shutdownCore(false));
  if (process) {
    EXPECT_TRUE(eventually([&] { return !process->isRunning(); }, 8000ms));
  }
}

bool DevCoreChild::start(CoreSession& session) {
#ifdef QUORVEX_DEVCORE_PATH
  process_.setProgram(QStringLiteral(QUORVEX_DEVCORE_PATH));
  process_.setArguments({session.socketPath()});
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start();
  if (!process_.waitForStarted(5000)) return false;
  // The pid exists only once the child has started, and must be set before the wait below turns
  // the event loop.
  session.setExpectedPeerPid(static_cast<pid_t>(process_.processId()));
  return eventually([&] { return session.token() != nullptr; }, 10000ms);
#else
  Q_UNUSED(session);
  return false;
#endif
}

void DevCoreChild::stop() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  process_.waitForFinished(3000);
}

}  // namespace quorvex::test
