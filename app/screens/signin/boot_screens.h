#pragma once
// The full-window views the root gate shows while the client starts: the
// two splash variants, the first-run initialisation screen, the
// preparing-lines screens, and the error panel with its start-up models.
#include <QWidget>
#include <functional>
#include <optional>

#include "models/enums/startup_enums.h"
#include "startup/startup_records.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace quorvex {

enum class SplashVariant { preparing, secureConnection };

class SplashView : public QWidget {
  Q_OBJECT
 public:
  explicit SplashView(SplashVariant variant, QWidget* parent = nullptr);
  QString subtitle() const;

 private:
  QLabel* subtitle_;
};

enum class FirstRunStepState { done, active, pending };

// The active step's index (0..4) for a progress of 0..1 (more is allowed).
int firstRunActiveStep(double progress);
// "38%": the progress as a whole percentage clamped to 0..100.
QString firstRunPercentText(double progress);

class FirstRunView : public QWidget {
  Q_OBJECT
 public:
  explicit FirstRunView(double progress = 0, QWidget* parent = nullptr);
  void setProgress(double progress);
  double progress() const { return progress_; }
  QString percentText() const;
  FirstRunStepState stepState(int index) const;
  QString stepText(int index) const;
  static constexpr int kSteps = 5;

 private:
  double progress_ = 0;
  QProgressBar* bar_;
  QLabel* percent_;
  QList<QWidget*> rows_;
};

struct PreparingLinesActions {
  std::function<void()> retry;
  std::function<void()> openWebsite;
  std::function<void()> openDiagnosis;
  std::function<void()> signOut;
};

class PreparingLinesView : public QWidget {
  Q_OBJECT
 public:
  enum class Kind { passive, withActions, brief };
  // `stage` matters only for the brief kind (none or 1: the short text).
  PreparingLinesView(Kind kind, std::optional<int> stage = std::nullopt, PreparingLinesActions actions = {},
                     QWidget* parent = nullptr);
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// What the error panel shows; the start-up models below fill it.
struct ErrorPanelModel {
  QString message;
  std::function<void()> primaryAction;
  QString primaryLabel;
  // The primary ends the app (a close mark) rather than trying again.
  bool primaryClosesApp = false;
  // The core's error, shown in a box above the buttons.
  std::optional<QString> detail;
  std::function<void()> resetAction;
  std::function<void()> solutionAction;
  bool suspectSecuritySoftware = false;
  // Work runs (a reset): every button is shown disabled.
  bool busy = false;
  // The actions for a configuration the core refused, under the error; the
  // panel takes it.
  QWidget* actions = nullptr;
};

struct ErrorPanelLinks {
  std::function<void()> openWebsite;
  std::function<void()> openDiagnosis;
};

class ErrorActionPanel : public QWidget {
  Q_OBJECT
 public:
  ErrorActionPanel(ErrorPanelModel model, ErrorPanelLinks links, QStringList detectedProducts = {},
                   QWidget* parent = nullptr);
  QString shownText() const;
  // The buttons top to bottom, by their texts.
  QStringList buttonTexts() const;

 private:
  QLabel* text_;
  QVBoxLayout* buttons_;
};

QString coreStartFailureMessage(StartupFailureReason reason);
// "配置没能加载，核心返回了下面的错误。\n" and the core's error.
QString coreErrorMessage(const QString& coreError);

// The core start failure while attaching.
ErrorPanelModel attachFailurePanel(StartupFailureReason reason, std::optional<QString> coreError,
                                   std::function<void()> onClose, std::function<void()> onSolutions);
// The core was started but exited before it connected back (a crash of its
// own, not a program that is missing or was refused): what the panel says
// then, without the security-software advice.
bool coreExitedWhileStarting(StartupFailureReason reason, const std::optional<CoreLaunchFailure>& launchFailure);
QString coreExitedMessage();
// That panel: the exit named, a restart of the core as the main action (the
// close when there is none), the diagnosis beside it.
// `exit` is how the last core ended: its exit code, or minus the signal.
ErrorPanelModel coreExitedPanel(std::function<void()> onRestart, std::function<void()> onClose,
                                std::optional<int> exit = std::nullopt);

// The core start failure of the start gate.
struct StartGateFailure {
  std::optional<QString> coreError;
  // The transport record: its message, whether it names a cause, and
  // whether the loopback transport was blocked.
  struct Transport {
    QString message;
    bool hasCause = false;
    bool loopbackBlocked = false;
  };
  std::optional<Transport> transport;
  std::optional<StartupFailureReason> reason;
  std::optional<QString> ownerMessage;
  bool closeApp = false;
  // The core exited while starting: no security-software advice.
  bool coreExited = false;
};
ErrorPanelModel startGateFailurePanel(const StartGateFailure& failure, std::function<void()> onPrimary,
                                      std::function<void()> onSolutions);

// The slow start and the configuration that did not load, with its one
// button (close or restart).
class StartupSlowBanner : public QWidget {
  Q_OBJECT
 public:
  StartupSlowBanner(StartupFailureReason reason, std::optional<QString> configLoadDetail,
                    std::function<void()> onPressed, QWidget* parent = nullptr);
  void setBusy(bool busy);
  QString text() const;
  QString buttonText() const;
  bool closes() const { return closes_; }

 private:
  bool closes_;
  bool busy_ = false;
  QLabel* text_;
  QPushButton* button_;
};

}  // namespace quorvex
