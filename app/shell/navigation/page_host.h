#pragma once
// The page host: one page per current navigation item, one shown at a
// time, following the current page label. Every jump carries a ticket; a
// label that is not among the items restores the page the jump came from,
// or converges on the first page. Each page sits in its own nested
// navigator, made on first show and kept (switching back keeps its state).
// A jump may fade the new page in (the gate decides); the jump stays active
// until the fade ends, and only the latest ticket settles the index.
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QStackedWidget>
#include <chrono>
#include <functional>
#include <optional>

#include "models/enums/settings_enums.h"
#include "ui_common/page/partwise_build.h"

class QPropertyAnimation;

namespace quorvex {

class PageNavigator;

// The fade of an animated page change; the curve is the ease-out
// cubic (0, 0, 0.58, 1).
inline constexpr std::chrono::milliseconds kPageChangeDuration{250};

class PageHost : public QStackedWidget {
  Q_OBJECT
 public:
  // Builds the page inside `parent` (its navigator): a page built outside
  // and moved in has its styles worked out a second time.
  using PageFactory = std::function<QWidget*(PageLabel label, QWidget* parent)>;
  PageHost(PageFactory factory, QWidget* parent = nullptr);

  // The first items and label; logs when the label is not among them.
  void start(const QList<PageLabel>& items, PageLabel current);
  // A new item list: re-jumps to `current` without animation.
  void setItems(const QList<PageLabel>& items, PageLabel current);
  // `immediate` never animates; otherwise the animation gate decides.
  void jump(PageLabel target, bool immediate = false);
  // Whether a jump that is not immediate animates (the setting and the
  // narrow view); none: never.
  void setAnimationGate(std::function<bool()> gate) { animationGate_ = std::move(gate); }
  bool isAnimating() const;
  bool jumpActive() const { return activeTicket_.has_value(); }

  int indexValue() const { return index_; }
  std::optional<PageLabel> labelValue() const;
  const QList<PageLabel>& items() const { return items_; }
  // The nested navigator of a page (made on first use).
  PageNavigator* navigatorFor(PageLabel label);
  // A page about to be asked for (the pointer is on its destination) is
  // built, once the files its build touches are read back into the page
  // cache on a worker, on a turn of its own (a page built in parts takes a turn for its
  // frame and one for each part) and laid out, hidden, on the next, so the
  // tap that follows only shows it; a tap before then builds what is left at
  // once. Nothing for a page already built or not among the items.
  void prepare(PageLabel label);
  // Every page's sub-pages close; the pages stay.
  void closeSubPages();
  // Pages take their texts when they are built, so a new interface language
  // builds them again: the page shown at once (its sub-pages close), the
  // others when they are next shown.
  void rebuildPages();
  // The page shown (the navigator's root), none before the first show.
  QWidget* pageFor(PageLabel label) const;
  PageNavigator* currentNavigator() const;

 signals:
  void indexChanged(int index);

 private:
  void showIndex(int index);
  QWidget* buildPage(PageLabel label, QWidget* parent);
  PageNavigator* newNavigator(PageLabel label);
  // The next turn of a page built ahead: its next part, else its layout.
  void continuePreparing(PageLabel label);
  void finishParts(PartwiseBuild& parts, PageLabel label);
  void restore(std::optional<PageLabel> origin, int ticket);
  void fadeIn(int index, int ticket);
  void stopAnimation();
  void endJump(int ticket);
  // The index follows the page the stack shows.
  void synchronise();

  PageFactory factory_;
  QList<PageLabel> items_;
  QMap<PageLabel, QPointer<PageNavigator>> navigators_;
  // Built ahead, not yet laid out in their navigators nor in the stack.
  struct Prepared {
    QPointer<PageNavigator> navigator;
    QPointer<QWidget> page;
    // The page's parts still to build; the page itself, so alive with it.
    PartwiseBuild* parts = nullptr;
  };
  QMap<PageLabel, Prepared> prepared_;
  // Asked for ahead, its files being read back before its build.
  QSet<PageLabel> warming_;
  int index_ = 0;
  int ticketCounter_ = 0;
  std::optional<int> activeTicket_;
  std::optional<PageLabel> origin_;
  std::function<bool()> animationGate_;
  QPointer<QPropertyAnimation> animation_;
};

QString joinLabels(const QList<PageLabel>& labels);

// Builds the next part of `page`; a part that throws is logged and left out.
void buildNextPartOf(PartwiseBuild& parts, const QString& page);

}  // namespace quorvex
