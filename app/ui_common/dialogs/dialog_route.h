#pragma once
// The app's modal dialog route: an overlay over the window with a 38 %
// black barrier (the page blurred behind it unless told otherwise), the
// dialog card in the middle, dismissed by a barrier click or Escape. The
// awaited result is what the dialog closes with, or none when dismissed.
//
//   auto showing = showAppDialogRoute([](DialogRoute& route) {
//     return new DialogCard(route, QStringLiteral("Title"), content, buttons);
//   });
//   auto result = co_await std::move(showing);
#include <qcoro/qcorotask.h>

#include <QPixmap>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui_common/page/overlay_route.h"

class QLabel;
class QPushButton;
class QHBoxLayout;
class QVBoxLayout;

namespace quorvex {

class DialogRoute : public OverlayRoute {
  Q_OBJECT
 public:
  DialogRoute(QWidget* window, bool blurBackground);
  ~DialogRoute() override;

  void setCard(QWidget* card) { setContent(card); }
  QWidget* card() const { return content(); }
  // Closes once with the result (none: dismissed, refused when the route is
  // not dismissible); later calls do nothing.
  void close(std::optional<QVariant> result);

  // The open routes over a window, innermost last.
  static QList<DialogRoute*> openRoutes(QWidget* window = nullptr);

 signals:
  void finished(std::optional<QVariant> result);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void placeContent() override;
  void aboutToClose() override;

 private:
  QPixmap backdrop_;
  std::optional<QVariant> result_;
};

// A dialog's card: title, content and a right-aligned row of actions.
class DialogCard : public QWidget {
  Q_OBJECT
 public:
  DialogCard(const QString& title, QWidget* content, QWidget* parent = nullptr);
  QHBoxLayout* actions() const { return actions_; }
  QLabel* titleLabel() const { return title_; }
  // The content the card was made with.
  QWidget* content() const { return content_; }
  // A text button in the action row.
  QPushButton* addAction(const QString& label, std::function<void()> onPressed);

 protected:
  // Presses inside the card never reach the barrier.
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QLabel* title_;
  QWidget* content_;
  QHBoxLayout* actions_;
};

// The window dialogs open over when a caller names none.
class DialogHostService {
 public:
  void setWindow(QWidget* window) { window_ = window; }
  QWidget* window() const { return window_; }

 private:
  QPointer<QWidget> window_;
};

QCoro::Task<std::optional<QVariant>> showAppDialogRoute(std::function<QWidget*(DialogRoute&)> builder,
                                                        QPointer<QWidget> routeContext = nullptr,
                                                        bool blurBackground = true);

// The page snapshot behind the barrier, blurred by `radius`.
QPixmap blurredSnapshot(QWidget* window, qreal radius);

}  // namespace quorvex
