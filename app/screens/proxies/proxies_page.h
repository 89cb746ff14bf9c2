#pragma once
// The proxies page: the groups of the current profile as tabs over one
// group's node grid (or, in list style, every group under a foldable header,
// below the count of routing groups that do not follow the main one),
// search, the delay test button, the line refresh and the "more" menu.
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <memory>
#include <optional>

#include "foundation/async/clock.h"
#include "models/connection_records.h"
#include "screens/proxies/proxies_ports.h"

class QLabel;
class QListView;
class QStackedWidget;
class QTabBar;
class QToolButton;

namespace quorvex {

class DelayTestLink;
class DerivedState;
class PageScaffold;
class ProxiesListView;
class ProxyNodeDelegate;
class ProxyNodeModel;
class SkippedRulesNoticeCard;
class StateContainer;

inline constexpr qint64 kLineRefreshCooldownMs = 30'000;

class ProxiesPage : public QWidget {
  Q_OBJECT
 public:
  ProxiesPage(StateContainer& state, DerivedState& derived, ProxiesPorts ports, QWidget* parent = nullptr,
              Clock* clock = nullptr);
  ~ProxiesPage() override;

  PageScaffold* scaffold() const { return scaffold_; }
  ProxyNodeModel* model() const { return model_; }
  QListView* grid() const { return grid_; }
  // The list style's body: every group under its header.
  ProxiesListView* listView() const { return list_; }
  QTabBar* tabs() const { return tabs_; }
  DelayTestLink* delayTests() const { return delayTests_; }
  QToolButton* refreshButton() const { return refresh_; }
  QToolButton* moreButton() const { return more_; }
  // None while the page shows no floating action.
  QPushButton* delayTestButton() const { return fab_; }
  QPushButton* notFollowingLink() const { return notFollowing_; }
  // After a failover moved the shown group: the line in use and the user's
  // line it stands in for; empty otherwise.
  QString standInNotice() const;
  SkippedRulesNoticeCard* skippedRulesCard() const { return skippedCard_; }
  QString shownGroup() const { return shownGroup_; }
  bool tabMode() const { return tabMode_; }

  // The "more" menu's entries for the current mode, in order.
  QStringList menuLabels() const;
  void openMenu();
  // A tap on the node of the shown group.
  void chooseNode(const QString& name);
  void testShownGroup();
  void locateSelected();
  void refreshLines();
  // The group the automatic delay test takes on showing: the first group in
  // tab style, else the profile's current group.
  QString autoTestGroup() const;
  // Pending coalesced delay refresh runs now (tests).
  void flushDelays();

 signals:
  void nodeChosen(const QString& group, const QString& node);

 private:
  struct Menu;
  void rebuildAll();
  void rebuildTabs();
  void refreshGrid();
  void refreshMarks();
  void updateStandInNotice();
  void updateFab();
  void updateEmptyState();
  void scheduleDelays();
  void scheduleAutoTest();
  void checkAutoTest();
  void relayoutGrid();
  std::optional<Group> groupNamed(const QString& name) const;
  QString testUrlOf(const Group& group) const;
  bool eventFilter(QObject* watched, QEvent* event) override;
  static QCoro::Task<> runRefresh(QPointer<ProxiesPage> self);

  StateContainer& state_;
  DerivedState& derived_;
  ProxiesPorts ports_;
  Clock& clock_;
  PageScaffold* scaffold_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QTabBar* tabs_ = nullptr;
  QPushButton* notFollowing_ = nullptr;
  QLabel* standInNotice_ = nullptr;
  LineStandIns standIns_;
  SkippedRulesNoticeCard* skippedCard_ = nullptr;
  QListView* grid_ = nullptr;
  ProxiesListView* list_ = nullptr;
  QWidget* empty_ = nullptr;
  ProxyNodeModel* model_ = nullptr;
  ProxyNodeDelegate* delegate_ = nullptr;
  DelayTestLink* delayTests_ = nullptr;
  QToolButton* refresh_ = nullptr;
  QToolButton* more_ = nullptr;
  QPointer<QPushButton> fab_;
  QString shownGroup_;
  QString shownUrl_;
  bool tabMode_ = true;
  bool refreshing_ = false;
  bool delaysPending_ = false;
  std::optional<qint64> lastRefreshMs_;
  std::unique_ptr<Timer> autoTest_;
  // What the automatic test last looked at: style, first group, current group.
  std::optional<bool> autoTabMode_;
  QString autoFirstGroup_;
  std::optional<QString> autoCurrentGroup_;
  QList<std::shared_ptr<void>> watches_;
};

}  // namespace quorvex
