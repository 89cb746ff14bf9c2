// Sets the system proxy the way the client does (proxy lane, then the owner
// marker), prints "ready" and waits, so a test can kill it like a crash.
// Argument: the mixed port. HOME, XDG_DATA_HOME, PATH and
// XDG_CURRENT_DESKTOP come from the test.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "foundation/app_context.h"
#include "tun_proxy/proxy_ownership_tracker.h"
#include "tun_proxy/system_proxy_lane.h"
#include "tun_proxy/system_proxy_service.h"

namespace {

QCoro::Task<void> hold(quorvex::AppContext* context, quorvex::ProxyState state) {
  auto& service = context->service<quorvex::SystemProxyService>();
  quorvex::SystemProxyLane lane(service);
  co_await lane.run(state);
  co_await context->service<quorvex::ProxyOwnershipTracker>()._evaluate();
  std::printf(service.systemProxyApplyFailed() ? "failed\n" : "ready\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  quorvex::AppContext context;
  const int port = argc > 1 ? std::atoi(argv[1]) : 7890;
  const quorvex::ProxyState state{true, true, {}, port, {}};
  auto& ports = context.service<quorvex::SystemProxyService>().ports();
  ports.proxyState = [state] { return state; };
  ports.coreStatus = [] { return quorvex::CoreStatus::connected; };
  ports.realTunEnabled = [] { return false; };
  ports.isDesktopExitInProgress = [] { return false; };
  ports.conflictState = [] { return quorvex::ConflictState::clean; };
  ports.coreHoldsPort = [](int) { return true; };
  ports.portOwnership = [](int) { return quorvex::PortOwnership::unknown; };
  QTimer::singleShot(0, [&context, state] { hold(&context, state); });
  return app.exec();
}
