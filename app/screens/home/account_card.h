#pragma once
// The account card on the dashboard: plan chip, title and hint of the
// account status view, the refresh button and the traffic usage bar; a tap
// opens the shop. While the service has pushed a status card, that card
// takes the plain card's place with the same refresh button and tap.
#include <QPointer>
#include <QWidget>

#include "screens/home/home_sources.h"

class QLabel;
class QToolButton;

class QTimer;

namespace quorvex {

class TrafficUsageBar;

// The refresh button: an empty box while a payment check runs, a spinner
// while the account refresh is busy, else the refresh icon.
class AccountRefreshButton : public QWidget {
  Q_OBJECT
 public:
  enum class Look { empty, spinner, icon };
  AccountRefreshButton(HomeContext& home, QColor accent, QWidget* parent = nullptr);
  Look look() const { return look_; }
  QToolButton* button() const { return button_; }
  QSize sizeHint() const override { return {32, 32}; }
  // The spinner's frames run only while it is drawn on a shown card.
  bool spinning() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void refresh();
  void followSpinner();
  static QCoro::Task<> runManualRefresh(QPointer<AccountRefreshButton> self, HomeContext* home);
  HomeContext& home_;
  QColor accent_;
  Look look_ = Look::icon;
  QToolButton* button_;
  QTimer* spin_;
  int angle_ = 0;
  // A press's own refresh runs: the spinner stands in for the button.
  bool pressed_ = false;
};

class AccountCard : public QWidget {
  Q_OBJECT
 public:
  explicit AccountCard(HomeContext& home, QWidget* parent = nullptr);
  // Nothing shown: no user record.
  bool isEmpty() const { return empty_; }
  bool showsStatusCard() const { return statusCardShown_; }
  QString titleText() const;
  QString hintText() const;
  QString planText() const;
  TrafficUsageBar* usageBar() const { return usage_; }
  AccountRefreshButton* refreshButton() const { return refresh_; }
  // The status card's buttons, in order.
  QStringList actionLabels() const;
  void pressAction(const QString& label);
  // The notice body's fold link ("展开" / "收起"), none when it shows whole.
  QString foldLinkText() const;
  void toggleFold();
  // The whole-card tap.
  void tap();
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  HomeContext& home_;
  bool empty_ = true;
  bool enterprise_ = false;
  bool statusCardShown_ = false;
  QWidget* content_ = nullptr;
  QLabel* plan_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* hint_ = nullptr;
  TrafficUsageBar* usage_ = nullptr;
  AccountRefreshButton* refresh_ = nullptr;
  QWidget* actions_ = nullptr;
  QLabel* foldLink_ = nullptr;
  bool expanded_ = false;
  int tallest_ = 0;  // the card's tallest content height in this session
};

}  // namespace quorvex
