#pragma once
// The client's home page: the notice hosts, the account card, the start
// button, the proxy mode card, the TUN tile and the quick actions in one
// column at most 640 wide, under the page frame with its title.
//
//   HomeContext home{controller->state(), controller->derived(), controller->debouncer(), sources,
//                    {.updateStatus = [&](bool start) { return startOrStop(start); },
//                     .openShop = [&shell] { shell.openShop(); }}};
//   home.statusCards = &statusCards;      // optional: the pushed status card
//   auto* page = new DashboardPage(home);  // the shell's page for PageLabel::dashboard
#include <QPointer>
#include <QPoint>
#include <QWidget>
#include <optional>

#include "screens/home/home_sources.h"
#include "state/state_holder.h"
#include "ui_common/views/coalesced_call.h"

class QScrollArea;

namespace quorvex {

class AccountCard;
class BlockedAccountPlaceholder;
class DashboardItemGrid;
class PageScaffold;
class ProxyModeCard;
class QuickActionsItem;
class StartButton;
class TunTile;

inline constexpr const char* kAnchorConnectButton = "onboarding_dashboard_connect_button";
inline constexpr const char* kAnchorTun = "onboarding_dashboard_tun";
inline constexpr const char* kAnchorActions = "onboarding_dashboard_actions";
inline constexpr int kDashboardColumnWidth = 640;

// "Quorvex企业仪表盘" for the six enterprise plan codes, else "Quorvex仪表盘".
QString dashboardTitle(const std::optional<UserInfo>& user);

// A view another part fills later: it shows nothing until then.
class NoticeHost : public QWidget {
  Q_OBJECT
 public:
  explicit NoticeHost(const QString& name, QWidget* parent = nullptr);
  QSize sizeHint() const override;
};

class DashboardPage : public QWidget {
  Q_OBJECT
 public:
  explicit DashboardPage(HomeContext& home, QWidget* parent = nullptr);

  PageScaffold* scaffold() const { return scaffold_; }
  QScrollArea* scrollArea() const { return scroll_; }
  QWidget* column() const { return column_; }
  StartButton* startButton() const { return start_; }
  AccountCard* accountCard() const { return account_; }
  ProxyModeCard* modeCard() const { return ensureBuilt(), mode_; }
  TunTile* tunTile() const { return ensureBuilt(), tun_; }
  QuickActionsItem* quickActions() const { return ensureBuilt(), actions_; }
  AccountImprovedHost* improvementHost() const { return improved_; }
  // Stands in for the start controls while no profile is current.
  BlockedAccountPlaceholder* placeholder() const { return placeholder_; }
  DashboardItemGrid* items() const { return ensureBuilt(), items_; }
  // The view carrying an onboarding anchor; none for an unknown key.
  QWidget* anchor(const QString& key) const;
  // Whether the notice hosts and the cards below the start button stand
  // yet (later turns than the page's own, or its first show).
  bool lowerCardsStand() const { return hostsBuilt_ && lowerBuilt_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void placeColumn();
  // Whether the pointer is on the page and on the start button where the
  // user last saw it.
  bool pointerOnButton() const;
  void showStartControls();
  void buildNoticeHosts();
  void buildLowerCards();
  void buildRest();
  void showWithColumn(QWidget* card);
  void ensureBuilt() const { const_cast<DashboardPage*>(this)->buildRest(); }
  HomeContext& home_;
  PageScaffold* scaffold_;
  QScrollArea* scroll_;
  QWidget* canvas_;
  QWidget* column_;
  StartButton* start_;
  AccountCard* account_;
  ProxyModeCard* mode_ = nullptr;
  TunTile* tun_ = nullptr;
  QuickActionsItem* actions_ = nullptr;
  AccountImprovedHost* improved_;
  BlockedAccountPlaceholder* placeholder_;
  DashboardItemGrid* items_ = nullptr;
  int hostsAt_ = 0;
  int lowerAt_ = 0;
  bool hostsBuilt_ = false;
  bool lowerBuilt_ = false;
  QList<QWidget*> startControls_;
  ListenHandle profileWatch_;
  // How far the start button moved down while the pointer was on it,
  // not yet scrolled away.
  int pendingShift_ = 0;
  // A lift the top of the page could not scroll by (zero or negative).
  int shiftOwed_ = 0;
  // The start button in the viewport where it was last painted; none
  // before the first paint.
  std::optional<QPoint> seenAt_;
  // The scroll bar's value last seen, and whether the page itself moves it.
  int scrolledTo_ = 0;
  bool placing_ = false;
  // Room below the column that the scroll anchoring keeps (0: none).
  int anchorRoom_ = 0;
  // Moves and layout requests of one turn place the column once.
  CoalescedCall placeLater_{this, [this] { placeColumn(); }};
};

}  // namespace quorvex
