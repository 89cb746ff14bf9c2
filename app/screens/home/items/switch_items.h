#pragma once
// The dashboard items that change how traffic is taken over: the TUN, system
// proxy and VPN switches, each with a sheet of its options, and the sliding
// rule / global mode control.
#include <QWidget>

#include "screens/home/home_sources.h"
#include "screens/home/items/dashboard_item_frame.h"
#include "state/state_holder.h"

class QLabel;

namespace quorvex {

class SheetRoute;
class SwitchControl;

enum class SwitchItemKind { tun, systemProxy, vpn };

class SwitchItem : public DashboardItemFrame {
  Q_OBJECT
 public:
  SwitchItem(SwitchItemKind kind, HomeContext& home, QWidget* parent = nullptr);
  SwitchControl* switchControl() const { return switch_; }
  QLabel* optionsLabel() const { return options_; }
  // The options sheet (side sheet on a wide window, bottom sheet in the
  // mobile layout); answers it.
  SheetRoute* openOptions();
  // What the switch shows, read from the state.
  bool value() const;
  // The line beside the switch: for the system proxy, whether the desktop
  // holds it now (the switch is the wish; a stopped proxy or a failed
  // write leaves the desktop without it); else the options hint.
  QString optionsText() const;

 private:
  void write(bool on);
  void refreshOptionsText();
  QWidget* buildOptions();
  SwitchItemKind kind_;
  HomeContext& home_;
  SwitchControl* switch_;
  QLabel* options_;
  ListenHandle watch_;
  ListenHandle runningWatch_;
  ListenHandle recoveryWatch_;
};

// The overrides' mode as rule / global segments; with direct stored no
// segment is selected.
class SegmentedModeItem : public DashboardItemFrame {
  Q_OBJECT
 public:
  explicit SegmentedModeItem(HomeContext& home, QWidget* parent = nullptr);
  // The selected segment's mode; none with direct stored.
  std::optional<Mode> selected() const;
  QColor modeColor() const;
  // A tap on a segment.
  void choose(Mode mode);
  QRect segmentRect(int index) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  HomeContext& home_;
  ListenHandle watch_;
};

}  // namespace quorvex
