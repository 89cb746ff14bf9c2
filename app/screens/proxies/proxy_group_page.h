#pragma once
// One group by itself (the routing settings open it for a routing group):
// its node grid with its own search, locate, and the delay test button.
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "models/connection_records.h"
#include "screens/proxies/proxies_ports.h"

class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace quorvex {

class DelayTestLink;
class DerivedState;
class EmptyStatePlaceholder;
class PageScaffold;
class ProxyNodeDelegate;
class ProxyNodeModel;
class StateContainer;

class ProxyGroupPage : public QWidget {
  Q_OBJECT
 public:
  ProxyGroupPage(QString groupName, StateContainer& state, DerivedState& derived, ProxiesPorts ports,
                 QWidget* parent = nullptr);
  ~ProxyGroupPage() override;

  PageScaffold* scaffold() const { return scaffold_; }
  ProxyNodeModel* model() const { return model_; }
  QListView* grid() const { return grid_; }
  DelayTestLink* delayTests() const { return delayTests_; }
  QToolButton* locateButton() const { return locate_; }
  // None while the group is missing.
  QPushButton* delayTestButton() const { return fab_; }
  // The text of the empty view, or empty while nodes are shown.
  QString emptyText() const;
  QString searchText() const { return query_; }

  void setSearchText(const QString& text);
  void chooseNode(const QString& name);
  void testGroup();
  void locateSelected();
  void flushDelays();

 signals:
  void nodeChosen(const QString& group, const QString& node);

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::optional<Group> group() const;
  void refresh();
  void refreshMarks();
  void relayout();
  void updateFab();

  QString name_;
  StateContainer& state_;
  DerivedState& derived_;
  ProxiesPorts ports_;
  QString query_;
  QString url_;
  PageScaffold* scaffold_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QListView* grid_ = nullptr;
  QWidget* empty_ = nullptr;
  ProxyNodeModel* model_ = nullptr;
  ProxyNodeDelegate* delegate_ = nullptr;
  DelayTestLink* delayTests_ = nullptr;
  QToolButton* locate_ = nullptr;
  QPointer<QPushButton> fab_;
  bool autoTestHanded_ = false;
  bool delaysPending_ = false;
  LineStandIns standIns_;
  QList<std::shared_ptr<void>> watches_;
};

}  // namespace quorvex
