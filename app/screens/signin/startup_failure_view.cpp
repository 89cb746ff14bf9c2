#include "screens/signin/startup_failure_view.h"

#include <QCoreApplication>
#include <QProcess>
#include <QVBoxLayout>
#include <cstdlib>

#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
#include "models/enums/screen_enums.h"
#include "l10n/localized_message.h"
#include "ui_common/toast/toast_host.h"

namespace quorvex {

StartupFailureView::StartupFailureView(StartupFailureViewModel model, StartupFailureViewPorts ports, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("startupFailureView"));
  StartGateFailure failure;
  failure.coreError = model.coreError;
  failure.transport = model.transport;
  failure.ownerMessage = model.ownerMessage;
  failure.closeApp = model.closeAction;
  if (model.failedState && model.failedState->isFailed()) failure.reason = model.failedState->reason;
  const bool close = model.closeAction;
  auto primary = [press = ports.primaryPressed, close] {
    if (press) press(close, true);
  };
  const LocalRescueHelpReason kind =
      model.loopbackBlocked ? LocalRescueHelpReason::transportLoopbackBlocked : LocalRescueHelpReason::startupCoreFailure;
  const std::optional<QString> detail = model.record ? model.record->detail : std::nullopt;
  auto solution = [open = ports.openRescueHelp, kind, detail] {
    if (open) open(kind, detail);
  };
  panel_ = new ErrorActionPanel(startGateFailurePanel(failure, primary, solution), ports.links);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(panel_);
}

ConfigFailurePanelHost::ConfigFailurePanelHost(
    QBindable<CoordinatorState> coordinator,
    std::function<std::optional<QString>(const CoordinatorState&)> configLoadDetail,
    std::function<void(const CoordinatorState&)> onPressed, QWidget* parent)
    : QWidget(parent),
      coordinator_(coordinator),
      detail_(std::move(configLoadDetail)),
      onPressed_(std::move(onPressed)) {
  setObjectName(QStringLiteral("configFailurePanelHost"));
  new QVBoxLayout(this);
  layout()->setContentsMargins(0, 0, 0, 0);
  watch_ = coordinator_.addNotifier([this] { follow(); });
  follow();
}

QSize ConfigFailurePanelHost::sizeHint() const { return banner_ ? QWidget::sizeHint() : QSize(0, 0); }

void ConfigFailurePanelHost::follow() {
  const CoordinatorState state = coordinator_.value();
  if (banner_) {
    delete banner_.data();
    banner_ = nullptr;
  }
  if (state.isFailed()) {
    banner_ = new StartupSlowBanner(state.reason, detail_ ? detail_(state) : std::nullopt,
                                    [this, state] {
                                      if (onPressed_) onPressed_(state);
                                    });
    layout()->addWidget(banner_);
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  } else {
    setFixedSize(0, 0);
  }
  updateGeometry();
}

RelaunchPorts desktopRelaunchPorts(std::function<QCoro::Task<>()> handleExit) {
  RelaunchPorts ports;
  ports.handleExit = std::move(handleExit);
  ports.executablePath = QCoreApplication::applicationFilePath();
  ports.startAgain = [path = ports.executablePath](QString* error) {
    QProcess process;
    process.setProgram(path);
    process.setArguments({});
    const bool ok = process.startDetached();
    if (!ok && error) *error = process.errorString();
    return ok;
  };
  ports.exitProcess = [](int code) { std::_Exit(code); };
  ports.notice = [](QString text) { showToast(text); };
  return ports;
}

namespace {

QCoro::Task<> exitOrForce(RelaunchPorts ports, QString tag) {
  std::optional<QString> failure;
  try {
    if (!ports.handleExit) throw std::runtime_error("no exit");
    QCoro::Task<> exit = ports.handleExit();
    co_await std::move(exit);
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  }
  if (failure) {
    appLog(QStringLiteral("[app-relauncher] %1 threw: %2 (forcing exit)").arg(tag, *failure), LogLevel::warning);
    if (ports.exitProcess) ports.exitProcess(0);
  }
}

}  // namespace

QCoro::Task<> closeOnly(RelaunchPorts ports) {
  appLog(QStringLiteral("[app-relauncher] close-only (no relaunch) requested"));
  QCoro::Task<> exit = exitOrForce(std::move(ports), QStringLiteral("closeOnly handleExit"));
  co_await std::move(exit);
}

QCoro::Task<> restartDesktopApp(RelaunchPorts ports) {
  appLog(QStringLiteral("[app-relauncher] desktop restart via Process.start(%1, [], detached)").arg(ports.executablePath));
  QString error;
  const bool started = ports.startAgain && ports.startAgain(&error);
  if (!started)
    appLog(QStringLiteral("[app-relauncher] Process.start failed: %1 (degrading to exit-only; user will manually "
                          "reopen)")
               .arg(error.isEmpty() ? QStringLiteral("not started") : error),
           LogLevel::warning);
  co_await appClock().sleep(std::chrono::milliseconds(100));
  if (ports.notice)
    ports.notice(localizedMessage(QStringLiteral("Restarting the app; if it does not start by itself, double-click "
                                                 "the desktop icon"),
                                  QStringLiteral("gateRestartNotice")));
  QCoro::Task<> exit = exitOrForce(std::move(ports), QStringLiteral("handleExit"));
  co_await std::move(exit);
}

void RelaunchButtonGuard::press(bool closeOnlyWanted, std::function<void(bool busy)> onBusy) {
  if (*busy_) return;
  *busy_ = true;
  if (onBusy) onBusy(true);
  QCoro::Task<> task = run(ports_, closeOnlyWanted, busy_, std::move(onBusy));
  Q_UNUSED(task);
}

QCoro::Task<> RelaunchButtonGuard::run(RelaunchPorts ports, bool closeOnlyWanted, std::shared_ptr<bool> busy,
                                       std::function<void(bool)> onBusy) {
  if (closeOnlyWanted) {
    QCoro::Task<> t = closeOnly(std::move(ports));
    co_await std::move(t);
  } else {
    QCoro::Task<> t = restartDesktopApp(std::move(ports));
    co_await std::move(t);
  }
  *busy = false;
  if (onBusy) onBusy(false);
}

}  // namespace quorvex
