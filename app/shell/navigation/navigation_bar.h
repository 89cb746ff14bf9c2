#pragma once
// The destinations of the shell: a vertical rail in the side panel of wide
// views, or the 80-high bar at the bottom of narrow ones. Each destination
// shows its page's icon and localized label (labels always shown); the
// selected one sits on a pill. Enter, Space and Select activate a focused
// destination; the focus stays on it after the page switched.
#include <QAbstractButton>
#include <QList>
#include <QWidget>

#include "models/enums/settings_enums.h"

class QBoxLayout;
class QLabel;

namespace quorvex {

class NavigationDestination : public QAbstractButton {
  Q_OBJECT
 public:
  NavigationDestination(PageLabel label, bool vertical, QWidget* parent = nullptr);
  PageLabel label() const { return label_; }
  void setSelected(bool selected);
  bool isSelected() const { return selected_; }
  void setBadge(bool badge);
  bool hasBadge() const { return badge_; }
  // The ring marks focus the keyboard brought, not a click's.
  bool focusRingShown() const { return hasFocus() && keyboardFocus_; }
  void retranslate();
  QSize sizeHint() const override;

 signals:
  // The pointer came onto the destination: a tap may follow.
  void pointedAt();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  PageLabel label_;
  bool vertical_;
  bool selected_ = false;
  bool badge_ = false;
  bool hovered_ = false;
  bool keyboardFocus_ = false;
};

class NavigationBar : public QWidget {
  Q_OBJECT
 public:
  enum class Kind { rail, bottomBar };
  explicit NavigationBar(Kind kind, QWidget* parent = nullptr);

  Kind kind() const { return kind_; }
  // Rebuilds the destinations only when the labels differ. `places`, when
  // given, is every label in its order: those not in `labels` keep an empty
  // place of their size, so a destination about to appear moves no other.
  void setItems(const QList<PageLabel>& labels, int selectedIndex, const QList<PageLabel>& places = {});
  void setSelectedIndex(int index);
  int selectedIndex() const { return selected_; }
  // The update badge on the tools destination.
  void setToolsBadge(bool badge);
  QList<PageLabel> labels() const { return labels_; }
  QList<NavigationDestination*> destinations() const { return destinations_; }
  void retranslate();

 signals:
  void destinationChosen(int index);
  void destinationPointedAt(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Kind kind_;
  QBoxLayout* box_;
  QList<PageLabel> labels_;
  QList<PageLabel> places_;
  QList<NavigationDestination*> destinations_;
  QList<QWidget*> heldPlaces_;
  int selected_ = 0;
  bool toolsBadge_ = false;
};

// The side panel's plain surface (no elevation) and its fixed header.
QWidget* makeSidePanel(QWidget* parent);
QLabel* makeSideHeader();

// The localized name of a page ("Dashboard" / "仪表盘").
QString pageLabelText(PageLabel label);

}  // namespace quorvex
