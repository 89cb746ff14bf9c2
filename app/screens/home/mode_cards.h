#pragma once
// The proxy mode card (rule or global) and the TUN tile under the start
// button. Both only write the user's core overrides; the controller and the
// TUN control put them into effect, and the tile shows how far that got.
//
//   setOutboundMode(home, Mode::global);   // also the selected profile's group
//   auto* card = new ProxyModeCard(home);
//   auto* tile = new TunTile(home);
#include <QWidget>

#include "models/enums/settings_enums.h"
#include "screens/home/home_sources.h"
#include "state/state_holder.h"

class QLabel;

namespace quorvex {

class SwitchControl;

QV_ENUM(TunTileState, off, pendingConnection, pendingAuthorization, pendingCore, on);

// Mode into the overrides; global also moves the selected profile to the
// core's global group; then a new public address check.
void setOutboundMode(HomeContext& home, Mode mode);
void setCurrentGroupName(HomeContext& home, const QString& name);
bool isTrafficMeteredAccount(const HomeSources& sources);

// The tile's state from the current holders.
TunTileState tunTileState(const HomeContext& home);
std::optional<QString> tunStatusText(TunTileState state);
QString tunSubtitle(bool metered);
QString tunHelpText(bool metered);

QString ruleModeDescription();
QString globalModeDescription();

class ModeSegment;

class ProxyModeCard : public QWidget {
  Q_OBJECT
 public:
  explicit ProxyModeCard(HomeContext& home, QWidget* parent = nullptr);
  Mode shownMode() const { return shown_; }
  QLabel* description() const { return description_; }
  // Selects a segment as a press would.
  void choose(Mode mode);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  HomeContext& home_;
  Mode shown_ = Mode::rule;
  ModeSegment* rule_;
  ModeSegment* global_;
  QLabel* description_;
  ListenHandle watch_;
};

class TunTile : public QWidget {
  Q_OBJECT
 public:
  explicit TunTile(HomeContext& home, QWidget* parent = nullptr);
  TunTileState state() const { return state_; }
  QLabel* statusLabel() const { return status_; }
  QWidget* statusDot() const { return dot_; }
  QLabel* subtitle() const { return subtitle_; }
  QWidget* helpIcon() const;
  SwitchControl* toggle() const { return switch_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  HomeContext& home_;
  TunTileState state_ = TunTileState::off;
  QLabel* icon_;
  QLabel* status_;
  QWidget* dot_;
  QLabel* subtitle_;
  QLabel* help_;
  SwitchControl* switch_;
  QList<ListenHandle> watches_;
};

}  // namespace quorvex
