#pragma once
// Pages shown as sheets: the header of a bottom or side sheet and the
// overlay that holds the panel.
#include <QPointer>
#include <QWidget>
#include <functional>

#include "models/enums/settings_enums.h"
#include "ui_common/page/overlay_route.h"

namespace quorvex {



// Bottom sheet: drag handle, title bar with the actions, the body. Side
// sheet: a title bar with a close button (when no actions) and the body.
class SheetHeader : public QWidget {
  Q_OBJECT
 public:
  SheetHeader(SheetType type, const QString& title, const QList<QWidget*>& actions, QWidget* body,
              QWidget* parent = nullptr);
  QWidget* closeButton() const { return close_; }

 signals:
  void closeRequested();

 private:
  QWidget* close_ = nullptr;
};

// The overlay of an open sheet: barrier, panel at the right (side, at most
// 360 wide) or bottom (bottom sheet, at most 640 wide) edge.
class SheetRoute : public OverlayRoute {
  Q_OBJECT
 public:
  SheetRoute(QWidget* window, SheetType type, QWidget* content);
  void closeSheet() { closeRoute(); }
  QWidget* panel() const { return panel_; }
  SheetType type() const { return type_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void placeContent() override;
  // A side sheet runs the window's height below its window buttons, which
  // stay in reach.
  int topInset() const override;

 private:
  SheetType type_;
  QWidget* panel_;
};

SheetRoute* openSheet(QWidget* context, SheetType type, const QString& title, QWidget* body,
                      const QList<QWidget*>& actions = {});

}  // namespace quorvex
