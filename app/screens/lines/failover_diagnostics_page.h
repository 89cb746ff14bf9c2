#pragma once
// "故障转移 (诊断)": the failover manager's status, this computer's switch,
// the sleeping smart selection, the monitored groups with their switch-back
// actions and the recent events, for advanced users and support.
//
//   push(new FailoverDiagnosticsPage(manager, smart, clock, ports));
#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "lines/region_failover.h"
#include "ui_common/page/page_scaffold.h"
#include "foundation/port_audit.h"

class QLabel;
class QVBoxLayout;

namespace quorvex {

class Clock;
class Timer;
class SmartSelectionManager;
class SwitchControl;
class RotatingIcon;

// What the page cannot read from the managers: the switch as stored (the
// manager takes it only when the session's failover boots) and the
// service's switches, which come with the heartbeat.
struct FailoverDiagnosticsPorts {
  // The stored switch; none when it was never set (shown on).
  std::function<std::optional<bool>()> storedUserToggle;
  // Saves the switch and hands it to the manager; false when the save failed.
  std::function<QCoro::Task<bool>(bool on)> saveUserToggle;
  // Asks the service for its switches again (the heartbeat) and reloads.
  std::function<QCoro::Task<>()> refreshServerState;
  QV_PORTS(storedUserToggle, saveUserToggle, refreshServerState)
};

// The status card's headline, its reason or loading line and its advice.
struct FailoverHeadline {
  QString headline;
  QString detail;
  QString advice;
  bool operator==(const FailoverHeadline&) const = default;
};
FailoverHeadline failoverHeadline(const FailoverStatus& status);
// "MM-dd HH:mm:ss" in local time.
QString failoverTimeText(const QDateTime& time);
// The newest first, at most `limit`; the last line counts what is left out.
QStringList failoverEventLines(const QList<FailoverEvent>& events, int limit = 20);

class FailoverDiagnosticsPage : public PageScaffold {
  Q_OBJECT
 public:
  // The managers and the clock outlive the page's subscriptions (a manager
  // gone first is noticed through its lifetime).
  FailoverDiagnosticsPage(RegionFailoverManager& manager, SmartSelectionManager& smart, Clock& clock,
                          FailoverDiagnosticsPorts ports, QWidget* parent = nullptr);
  ~FailoverDiagnosticsPage() override;

  // What tests read and press.
  QString headlineText() const;
  QStringList groupPanelTexts() const;
  QStringList eventTexts() const;
  bool developerSectionShown() const;
  void tapSmartIcon();
  SwitchControl* localSwitch() const { return localSwitch_; }

 private:
  void rebuildStatus();
  void rebuildSmart();
  void rebuildGroups();
  void rebuildEvents();
  void scheduleEvents();
  QCoro::Task<> saveLocal(bool on);
  QCoro::Task<> refreshServer();
  QWidget* groupPanel(const QString& group, const GroupFailoverSnapshot& state);

  RegionFailoverManager* manager_;
  SmartSelectionManager* smart_;
  Clock* clock_;
  FailoverDiagnosticsPorts ports_;
  QVBoxLayout* statusColumn_ = nullptr;
  QLabel* headline_ = nullptr;
  QVBoxLayout* smartRows_ = nullptr;
  QWidget* smartBody_ = nullptr;
  QWidget* developer_ = nullptr;
  SwitchControl* devSmart_ = nullptr;
  QLabel* devSmartLabel_ = nullptr;
  SwitchControl* devMark_ = nullptr;
  QLabel* groupsCount_ = nullptr;
  QLabel* groupsText_ = nullptr;
  QVBoxLayout* groupsColumn_ = nullptr;
  QVBoxLayout* eventsColumn_ = nullptr;
  SwitchControl* localSwitch_ = nullptr;
  RotatingIcon* localSpinner_ = nullptr;
  std::unique_ptr<Timer> eventsTimer_;
  qint64 lastEventsPaintMs_ = -1;
  std::optional<qint64> firstTapMs_;
  int taps_ = 0;
  bool unlocked_ = false;
  bool refreshing_ = false;
  bool saving_ = false;
  int statusSub_ = 0, groupsSub_ = 0, eventsSub_ = 0, smartSub_ = 0;
  std::weak_ptr<bool> managerLife_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvex
