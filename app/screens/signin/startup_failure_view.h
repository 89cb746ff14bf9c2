#pragma once
// The start-up failure view's two buttons, the host that shows the
// configuration-failure panel while the coordinator reports a failure, and
// the relaunch actions (close only, or start the app again and exit).
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QProperty>
#include <QWidget>
#include <functional>
#include <optional>

// moc cannot read models/enums/screen_enums.h.
#include "screens/signin/boot_screens.h"
#include "shell/exit/relaunch.h"
#include "startup/startup_records.h"

namespace quorvex {

enum class LocalRescueHelpReason;

// The gate's failure record: why the rescue stepped in, and its detail.
struct StartupFailureRecordInfo {
  QString rescueReason;
  std::optional<QString> detail;
};

struct StartupFailureViewModel {
  std::optional<CoordinatorState> failedState;
  std::optional<StartupFailureRecordInfo> record;
  std::optional<QString> coreError;
  std::optional<StartGateFailure::Transport> transport;
  std::optional<QString> ownerMessage;
  // The action the view is drawn with: close the app, or retry.
  bool closeAction = false;
  bool loopbackBlocked = false;
};

struct StartupFailureViewPorts {
  // The gate's press handler with the drawn action; it ignores a press for
  // a state that has changed since.
  std::function<void(bool closeAction, bool returnToLogin)> primaryPressed;
  std::function<void(LocalRescueHelpReason kind, std::optional<QString> detail)> openRescueHelp;
  ErrorPanelLinks links;
};

class StartupFailureView : public QWidget {
  Q_OBJECT
 public:
  StartupFailureView(StartupFailureViewModel model, StartupFailureViewPorts ports, QWidget* parent = nullptr);
  ErrorActionPanel* panel() const { return panel_; }

 private:
  ErrorActionPanel* panel_;
};

// The configuration-failure panel while the coordinator is Failed; an empty
// box of 0 × 0 in every other state.
class ConfigFailurePanelHost : public QWidget {
  Q_OBJECT
 public:
  // `configLoadDetail` gives the load detail of a failed state, if any.
  ConfigFailurePanelHost(QBindable<CoordinatorState> coordinator,
                         std::function<std::optional<QString>(const CoordinatorState&)> configLoadDetail,
                         std::function<void(const CoordinatorState&)> onPressed, QWidget* parent = nullptr);
  StartupSlowBanner* banner() const { return banner_; }
  QSize sizeHint() const override;

 private:
  void follow();
  QBindable<CoordinatorState> coordinator_;
  std::function<std::optional<QString>(const CoordinatorState&)> detail_;
  std::function<void(const CoordinatorState&)> onPressed_;
  QPropertyNotifier watch_;
  QPointer<StartupSlowBanner> banner_;
};


}  // namespace quorvex
