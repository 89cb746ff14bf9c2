#pragma once
// The page host: one page per current navigation item, one shown at a
// time, following the current page label. Every jump carries a ticket; a
// label that is not among the items restores the page the jump came from,
// or converges on the first page. Each page sits in its own nested
// navigator, made on first show and kept (switching back keeps its state).
#include <QList>
#include <QMap>
#include <QPointer>
#include <QStackedWidget>
#include <functional>
#include <optional>

#include "models/enums/settings_enums.h"

namespace quorvex {

class PageNavigator;

class PageHost : public QStackedWidget {
  Q_OBJECT
 public:
  using PageFactory = std::function<QWidget*(PageLabel label)>;
  PageHost(PageFactory factory, QWidget* parent = nullptr);

  // The first items and label; logs when the label is not among them.
  void start(const QList<PageLabel>& items, PageLabel current);
  // A new item list: re-jumps to `current` without animation.
  void setItems(const QList<PageLabel>& items, PageLabel current);
  void jump(PageLabel target);

  int indexValue() const { return index_; }
  std::optional<PageLabel> labelValue() const;
  const QList<PageLabel>& items() const { return items_; }
  // The nested navigator of a page (made on first use).
  PageNavigator* navigatorFor(PageLabel label);
  // The page shown (the navigator's root), none before the first show.
  QWidget* pageFor(PageLabel label) const;
  PageNavigator* currentNavigator() const;

 signals:
  void indexChanged(int index);

 private:
  void showIndex(int index);
  void restore(std::optional<PageLabel> origin, int ticket);

  PageFactory factory_;
  QList<PageLabel> items_;
  QMap<PageLabel, QPointer<PageNavigator>> navigators_;
  int index_ = 0;
  int ticketCounter_ = 0;
  std::optional<int> activeTicket_;
  std::optional<PageLabel> origin_;
};

QString joinLabels(const QList<PageLabel>& labels);

}  // namespace quorvex
