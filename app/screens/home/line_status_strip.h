#pragma once
// The current line under the start button: its label, a mark while it runs
// on backup entries, the user's line it stands in for after a failover, and
// its delay or why there is none. Empty in direct
// mode and while no line is known. It reads the latency monitor, which the
// root keeps fed with the mode, groups and selection.
//
//   layout->addWidget(new LineStatusStrip(state, monitor));
#include <QWidget>
#include <memory>

class QLabel;

namespace quorvex {

class CurrentProxyLatencyMonitor;
class StateContainer;

class LineStatusStrip : public QWidget {
  Q_OBJECT
 public:
  LineStatusStrip(StateContainer& state, CurrentProxyLatencyMonitor& monitor, QWidget* parent = nullptr);
  ~LineStatusStrip() override;

  QString lineText() const;
  QString stateText() const;
  bool backupShown() const;
  // "Backup for <the user's line>" while a failover's line is in use.
  QString standInText() const;

 private:
  void rebuild();

  StateContainer& state_;
  CurrentProxyLatencyMonitor& monitor_;
  QString lineName_;
  QString standInFull_;
  QLabel* line_;
  QLabel* backup_;
  QLabel* standIn_;
  QLabel* state_label_;
  int subscription_ = 0;
  std::shared_ptr<void> modeWatch_;
};

}  // namespace quorvex
