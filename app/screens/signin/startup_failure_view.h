#pragma once
// The gate's start-up failure view and its two buttons.
#include <QWidget>
#include <functional>
#include <optional>

// moc cannot read models/enums/screen_enums.h.
#include "screens/signin/boot_screens.h"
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
  // The core exited while starting: no security-software advice.
  bool coreExited = false;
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




}  // namespace quorvex
