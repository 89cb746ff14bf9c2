/*
 * Copies the gate's failure model into a StartGateFailure, has startGateFailurePanel build the
 * panel's content from it and two button callbacks, and fills the widget with that panel.
 */
#include "screens/signin/startup_failure_view.h"

#include <QVBoxLayout>

#include "models/enums/screen_enums.h"
#include "l10n/localized_message.h"

namespace quorvex {

StartupFailureView::StartupFailureView(StartupFailureViewModel model, StartupFailureViewPorts ports, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("startupFailureView"));
  StartGateFailure failure;
  failure.coreError = model.coreError;
  failure.transport = model.transport;
  failure.ownerMessage = model.ownerMessage;
  failure.closeApp = model.closeAction;
  failure.coreExited = model.coreExited;
  // The reason is taken over only from a state that reports itself failed; a missing or other
  // state leaves the default.
  if (model.failedState && model.failedState->isFailed()) failure.reason = model.failedState->reason;
  // The callback keeps its own copy, so a press reports the action the view was drawn with, after
  // the model parameter is gone.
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


}  // namespace quorvex
