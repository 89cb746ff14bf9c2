#pragma once
// The dashboard's round start button with the status pill and the rows
// under it. The phase is derived again on every change of its inputs; a
// tap is judged by decideStartTap and a toggle reaches the controller
// through the shared debouncer, so a burst of taps ends in one request.
//
//   auto* button = new StartButton(home);   // absent while there is no profile
//   button->onTap();                          // also the keyboard activation
#include <QPointer>
#include <QWidget>
#include <memory>

#include "screens/home/connection_state.h"
#include "screens/home/home_sources.h"
#include "state/state_holder.h"

class QLabel;
class QVariantAnimation;

namespace quorvex {

class Timer;

inline constexpr std::chrono::milliseconds kStartGateDebounce{300};
inline constexpr std::chrono::milliseconds kRecoveryNoticeDelay{10000};
inline constexpr std::chrono::milliseconds kStartMessageDuration{4000};

struct PhaseColors {
  QColor fill;
  QColor foreground;
  QColor pillBackground;
  QColor pillText;
  bool halo = false;
};
PhaseColors phaseColors(ConnectionPhase phase);

// The refusal text a start outcome is shown with; none for the others.
std::optional<QString> startRefusalMessage(StartRequestOutcome outcome);

// "可信网络「<name>」已命中" with the unconfirmed tail.
QString trustedNetworkNoticeText(const QString& name, bool unconfirmed);

class StatusPill : public QWidget {
  Q_OBJECT
 public:
  explicit StatusPill(QWidget* parent = nullptr);
  void setPhase(ConnectionPhase phase, const QString& label);
  QString text() const { return text_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ConnectionPhase phase_ = ConnectionPhase::disconnected;
  QString text_;
};

class StartCircle;

class StartButton : public QWidget {
  Q_OBJECT
 public:
  explicit StartButton(HomeContext& home, QWidget* parent = nullptr);
  ~StartButton() override;

  ConnectionViewState viewState() const;
  ConnectionInputs inputs() const;
  bool startIntent() const { return startIntent_; }
  bool helpBusy() const { return helpBusy_; }
  bool pulsing() const;
  // False while no profile exists: the control stands empty then.
  bool controlShown() const;
  StatusPill* pill() const { return pill_; }
  QWidget* circle() const;
  QLabel* trustedNotice() const { return trustedNotice_; }
  TakeOverWarningCard* takeOverWarning() const { return takeOver_; }

  void onTap();

 signals:
  // After each redraw of the phase.
  void phaseShown();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  friend struct StartButtonAccess;
  void refresh();
  void onRecoveryChanged();
  void setPulse(bool on);
  void settleAfterGate(bool start);
  static QCoro::Task<> runStartGate(QPointer<StartButton> self, HomeContext* home, bool start);
  static QCoro::Task<> runHelpHandOff(QPointer<StartButton> self, HomeContext* home);

  HomeContext& home_;
  bool startIntent_ = false;
  RecoveryStatus lastRecovery_;
  bool helpBusy_ = false;
  std::unique_ptr<Timer> recoveryNoticeTimer_;
  QVariantAnimation* pulse_;
  QWidget* body_;
  StartCircle* circle_;
  StatusPill* pill_;
  QLabel* trustedNotice_;
  TakeOverWarningCard* takeOver_ = nullptr;
  QList<ListenHandle> watches_;
};

}  // namespace quorvex
