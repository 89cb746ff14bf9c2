#include "state/app_lifecycle.h"

#include <QTimer>

#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "state/app_controller.h"

namespace quorvex {

namespace {

const QString kResumeReason = QStringLiteral("resume");

QCoro::Task<> runLogged(std::function<QCoro::Task<>()> step, QString label) {
  if (!step) co_return;
  try {
    QCoro::Task<> running = step();
    co_await std::move(running);
  } catch (...) {
    appLog(QStringLiteral("[resume] %1 failed (fail-open): %2")
               .arg(label, describeException(std::current_exception())),
           LogLevel::warning);
  }
}

}  // namespace

AppLifecycleHandler::AppLifecycleHandler(std::weak_ptr<AppController> controller,
                                         AppResumePorts ports)
    : controller_(std::move(controller)), ports_(std::move(ports)) {}

AppLifecycleHandler::~AppLifecycleHandler() {
  *alive_ = false;
}

std::shared_ptr<void> AppLifecycleHandler::listen(std::function<void(AppLifecycleState)> listener) {
  auto held = std::make_shared<std::function<void(AppLifecycleState)>>(std::move(listener));
  listeners_.push_back(held);
  return held;
}

void AppLifecycleHandler::tell(AppLifecycleState state) {
  if (state_ == state) return;
  state_ = state;
  std::vector<std::shared_ptr<std::function<void(AppLifecycleState)>>> live;
  for (const auto& weak : listeners_)
    if (auto l = weak.lock()) live.push_back(std::move(l));
  listeners_.assign(live.begin(), live.end());
  for (const auto& l : live) (*l)(state);
}

void AppLifecycleHandler::resumed() {
  if (ports_.resumePollers) ports_.resumePollers();
  if (auto controller = controller_.lock()) controller->renderPause().resumeRendering();
  std::weak_ptr<bool> alive = alive_;
  auto later = [alive, controller = controller_, ports = ports_] {
    if (alive.expired()) return;
    runAppResume(controller, ports);
  };
  if (ports_.afterNextFrame)
    ports_.afterNextFrame(std::move(later));
  else
    QTimer::singleShot(0, std::move(later));
  tell(AppLifecycleState::resumed);
}

void AppLifecycleHandler::backgrounded() {
  if (ports_.pausePollers) ports_.pausePollers();
  tell(AppLifecycleState::hidden);
}

QCoro::Task<> AppLifecycleHandler::onAppResume() {
  return runAppResume(controller_, ports_);
}

QCoro::Task<> runAppResume(std::weak_ptr<AppController> controller, AppResumePorts ports) {
  if (auto self = controller.lock()) {
    const bool detectionShown = std::get<2>(self->derived().checkIpProvider.value());
    if (detectionShown) self->state().checkIpNumProvider.increment();
  }
  if (ports.runEnvironmentScan) ports.runEnvironmentScan(kResumeReason);
  if (ports.runBlockerScan) ports.runBlockerScan(kResumeReason);
  if (ports.reapplyTunState) ports.reapplyTunState();
  if (!ports.isAuthenticated || !ports.isAuthenticated()) co_return;
  QCoro::Task<> account = runLogged(ports.refreshAccount, QStringLiteral("account refresh"));
  co_await std::move(account);
  QCoro::Task<> purchases =
      runLogged(ports.refreshPendingPurchases, QStringLiteral("pending purchases refresh"));
  co_await std::move(purchases);
}

}  // namespace quorvex
