#pragma once
// Pop-up menus opened at a tap position: entries with icons, a warning
// colour, disabled leaves and sub-menus shown in place with a back header.
//
//   openPopupMenu(button, {{"编辑", IconName::edit, [] { edit(); }},
//                          {"更多", std::nullopt, {}, false, {...children...}}});
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui_common/page/overlay_route.h"
#include "ui_common/theme/icons.h"

class QStackedLayout;

namespace quorvex {

struct PopupMenuItemSpec {
  QString label;
  std::optional<IconName> icon;
  std::function<void()> onTap;  // none: disabled (unless it has children)
  bool danger = false;
  QList<PopupMenuItemSpec> children;

  bool isEnabled() const { return onTap || !children.isEmpty(); }
};

class PopupMenuRow : public QWidget {
  Q_OBJECT
 public:
  PopupMenuRow(const PopupMenuItemSpec& spec, QWidget* parent = nullptr);
  const PopupMenuItemSpec& spec() const { return spec_; }
  // 1.0, or 77/255 for a disabled entry.
  double drawOpacity() const;
  QSize sizeHint() const override;

 signals:
  void activated();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  PopupMenuItemSpec spec_;
  bool hovered_ = false;
};

class PopupMenuPanel : public QWidget {
  Q_OBJECT
 public:
  explicit PopupMenuPanel(QList<PopupMenuItemSpec> items, QWidget* parent = nullptr);

  bool inSubMenu() const { return subMenu_ != nullptr; }
  QList<PopupMenuRow*> visibleRows() const;
  void openSubMenu(const PopupMenuItemSpec& parent);
  void backToRoot();

 signals:
  // A leaf was chosen: close the menu first, then its action runs.
  void closeRequested();
  // Root and sub-menu swapped; the card's size changed.
  void viewChanged();

 private:
  QWidget* buildList(const QList<PopupMenuItemSpec>& items, const QString* header);
  void swapTo(QWidget* view);

  QList<PopupMenuItemSpec> items_;
  QStackedLayout* stack_;
  QWidget* root_;
  QPointer<QWidget> subMenu_;
};

// The menu's raised card (radius 14).
class PopupMenuCard : public QWidget {
  Q_OBJECT
 public:
  explicit PopupMenuCard(QList<PopupMenuItemSpec> items, QWidget* parent = nullptr);
  PopupMenuPanel* panel() const { return panel_; }

 private:
  PopupMenuPanel* panel_;
};

// An anchored pop-up over the window: placed at the anchor plus an offset
// (kept inside the window), following the anchor; a click elsewhere or
// Escape closes it.
class PopupRoute : public OverlayRoute {
  Q_OBJECT
 public:
  PopupRoute(QWidget* anchor, QWidget* content, QPoint offset = {});
  void closePopup() { closeRoute(); }
  // Places the content again (its size changed).
  void relayout() { place(); }
  static PopupRoute* current(QWidget* window);

 protected:
  void placeContent() override;

 private:
  QPointer<QWidget> anchor_;
  QPoint offset_;
  QPoint lastAnchor_;
  class QTimer* follow_;
};

PopupRoute* openPopupMenu(QWidget* anchor, QList<PopupMenuItemSpec> items, QPoint offset = {});

}  // namespace quorvex
