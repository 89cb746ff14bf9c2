#pragma once
// The proxies page's list style: every group under a foldable header, the
// unfolded ones with their node cards, and a sticky copy of the header the
// list has scrolled past. Which groups are unfolded is kept in the current
// profile, so a fold survives a rebuild and a restart.
#include <QFrame>
#include <QHash>
#include <QPointer>
#include <QScrollArea>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/json/ordered_map.h"
#include "models/connection_records.h"
#include "screens/proxies/proxies_ports.h"
#include "ui_common/views/coalesced_call.h"

class QLabel;
class QListView;
class QToolButton;
class QVariantAnimation;

namespace quorvex {

class DelayTestLink;
class DerivedState;
class ProxyNodeDelegate;
class ProxyNodeModel;
class StateContainer;

// Where the list puts its items: each header's start offset (the heights of
// the items before it, the list's padding left out) and the whole height.
// `shownNodes` holds, per group in order, the count of nodes shown under it
// (0 when folded).
struct ProxiesListGeometry {
  QList<double> headerOffsets;
  double height = 0;
};
ProxiesListGeometry proxiesListGeometry(const QList<int>& shownNodes, int columns, double headerHeight,
                                        double rowHeight);

// The sticky header: the group whose header lies last at or above `scroll`
// (−1 before the first) and how far the next header pushes it up.
struct StickyHeaderInfo {
  double pushUp = 0;
  int index = -1;
  bool operator==(const StickyHeaderInfo&) const = default;
};
StickyHeaderInfo stickyHeaderAt(const QList<double>& headerOffsets, double scroll, double headerHeight);

// The offset a fold jumps to so that the tapped header stays in view (top
// `top`, height `headerHeight`) with the list at `scroll` over a viewport
// `viewport` high; none when it is in view already.
std::optional<double> foldKeepInViewOffset(double top, double headerHeight, double scroll, double viewport);

// The header height: a title line, a body line and 26.
double proxyGroupHeaderHeight();

class ProxyGroupHeader : public QFrame {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void(const QString&)> toggle;
    std::function<void(const QString&)> locate;
    std::function<void(const QString&)> test;
  };
  ProxyGroupHeader(const Group& group, const QString& selected, bool unfolded, bool inList, Actions actions,
                   QWidget* parent = nullptr);

  QString groupName() const { return name_; }
  bool unfolded() const { return unfolded_; }
  QString title() const;
  QString subtitle() const;
  QString countText() const;
  // None while folded.
  QToolButton* locateButton() const { return locate_; }
  QToolButton* testButton() const { return test_; }
  QToolButton* foldButton() const { return fold_; }
  void setTesting(bool testing);
  // The line the group uses now, shown after its type.
  void setSelected(const QString& selected);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  static QString subtitleFor(GroupType type, const QString& selected);
  QString name_;
  GroupType type_;
  bool unfolded_ = false;
  Actions actions_;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QLabel* count_ = nullptr;
  QToolButton* locate_ = nullptr;
  QToolButton* test_ = nullptr;
  QToolButton* fold_ = nullptr;
  QVariantAnimation* spin_ = nullptr;
};

class ProxiesListView : public QScrollArea {
  Q_OBJECT
 public:
  ProxiesListView(StateContainer& state, DerivedState& derived, ProxiesPorts ports, DelayTestLink* delayTests,
                  QWidget* parent = nullptr);
  ~ProxiesListView() override;

  // Builds the headers and node blocks again from the state.
  void rebuild();
  void applyDelays();
  void refreshMarks();
  // The groups a failover moved: their headers and cards name the stand-in.
  void setStandIns(LineStandIns standIns);
  void refreshTesting();
  void toggle(const QString& group);
  void locate(const QString& group);

  int groupCount() const { return int(groups_.size()); }
  QList<ProxyGroupHeader*> headers() const;
  ProxyGroupHeader* header(const QString& group) const;
  // None while the list has not scrolled or shows no group.
  ProxyGroupHeader* stickyHeader() const;
  ProxyNodeModel* modelOf(const QString& group) const;
  QListView* gridOf(const QString& group) const;
  const ProxiesListGeometry& geometryNow() const { return geometry_; }
  StickyHeaderInfo stickyInfo() const { return sticky_; }
  // The list scrolls within the room it gets; its content asks for no more.
  QSize sizeHint() const override { return QAbstractScrollArea::sizeHint(); }

 signals:
  void nodeChosen(const QString& group, const QString& node);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  struct Block;
  OrderedSet<QString> unfoldSet() const;
  std::optional<Group> groupNamed(const QString& name) const;
  QString testUrlOf(const Group& group) const;
  ProxyGroupHeader::Actions headerActions();
  void place();
  void updateSticky();
  int columnsFor(int width) const;

  StateContainer& state_;
  DerivedState& derived_;
  ProxiesPorts ports_;
  QPointer<DelayTestLink> delayTests_;
  QWidget* content_ = nullptr;
  QList<Group> groups_;
  QList<std::shared_ptr<Block>> blocks_;
  QPointer<ProxyGroupHeader> stickyHeader_;
  StickyHeaderInfo sticky_;
  bool stickyShown_ = false;
  ProxiesListGeometry geometry_;
  int columns_ = 1;
  LineStandIns standIns_;
  // A fold the profile has not taken back yet.
  std::optional<OrderedSet<QString>> pending_;
  // Before the watches: they are let go first.
  CoalescedCall showStoredFolds_{this, [this] {
    pending_.reset();
    rebuild();
  }};
  QList<std::shared_ptr<void>> watches_;
};

}  // namespace quorvex
