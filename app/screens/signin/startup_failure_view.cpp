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


}  // namespace quorvex
