#pragma once
// The shell's shop tab: the service's plans in three tabs under the
// account's header cards and banners, the error and upgrade-only views, and
// the purchase road from a plan card to the flows of shop/. The page is the
// host the flows ask for their dialogs, sheets and pages; the views that
// other files build are reached through ShopPageViews.
//
//   auto* page = new ShopPage(services, ports, views);   // the root's page for the shop tab
#include <QHash>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/port_audit.h"
#include "models/enums/service_enums.h"
#include "screens/shop/shop_page_model.h"
#include "screens/shop/shop_page_views.h"
#include "shop/shop_flow_host.h"
#include "shop/shop_intent_bus.h"
#include "shop/shop_records.h"
#include "shop/shop_services.h"

class QLabel;
class QProgressBar;

class QStackedWidget;
class QTabBar;
class QVariantAnimation;
class QVBoxLayout;

namespace quorvex {

class Clock;
class PageMessageBar;
class PageScaffold;
class PlanCard;
class ShopFlows;
class ShopIntentBus;
class ShopListGestures;
class PullToRefreshState;
class StateContainer;

// The status card's purchase rule: in-app, web with its path, or none.
struct ShopPurchaseRule {
  PaymentConfirmSurface kind = PaymentConfirmSurface::inApp;
  QString webPath;
  bool operator==(const ShopPurchaseRule&) const = default;
};
QString describePurchaseRule(const ShopPurchaseRule& rule);

// What the page reads of the status card.
struct ShopCardView {
  bool usable = false;
  // The plan ids of every upgrade action of its cards, each list in order.
  QList<QList<qint64>> upgradeTargets;
  QString accountPlanKey;
  bool operator==(const ShopCardView&) const = default;
};
bool cardOffersTargets(const ShopCardView& card, const QList<qint64>& targets);

struct ShopPageServices {
  ShopData* data = nullptr;
  ShopFlows* flows = nullptr;
  ShopIntentBus* intents = nullptr;
  PurchaseIntentService* purchases = nullptr;
  Clock* clock = nullptr;
  // The shell's state: its current page decides visibility; none in a test
  // that shows the page alone.
  StateContainer* state = nullptr;
};

struct ShopPagePorts {
  std::function<ShopPurchaseRule()> purchaseRule;
  std::function<ShopCardView()> statusCard;
  // Calls back on every change of the status card until the handle goes.
  std::function<std::shared_ptr<void>(std::function<void()>)> watchStatusCard;
  // The signed-in user's id, none when signed out, and the sign-in generation.
  std::function<std::optional<qint64>()> userId;
  std::function<quint64()> authGeneration;
  // Opens the rule's web path through the status card's opener.
  std::function<void(QString path)> openPurchaseWeb;
  // Opens the service's user centre in the browser.
  std::function<void()> openUserCenter;
  // An address in an outside application (the comparison link).
  std::function<void(QString url)> openExternal;
  // The service's web host ("name" or "name:port"); a comparison link opens
  // only on it.
  std::function<QCoro::Task<std::optional<QString>>()> webHost;
  std::function<void()> openChat;
  // The shop became visible: the data refresh and the flows' visit check,
  // run on the page's host.
  std::function<void(std::shared_ptr<ShopFlowHost> host)> visibleRefresh;
  // Calls back on each return to the foreground until the handle goes.
  std::function<std::shared_ptr<void>(std::function<void()>)> watchResume;
  // Calls back on each change of the signed-in user until the handle goes.
  std::function<std::shared_ptr<void>(std::function<void()>)> watchAccount;
  QV_PORTS(purchaseRule, statusCard, watchStatusCard, userId, authGeneration, openPurchaseWeb, openUserCenter,
           openExternal, webHost, openChat, visibleRefresh, watchResume, watchAccount)
};

// One upgrade-only request, from an entry intent.
struct UpgradeOnlyRequest {
  qint64 seq = 0;
  QList<qint64> targets;
  quint64 generation = 0;
  QString accountPlanKey;
};

class ShopPage : public QWidget, public ShopFlowHost {
  Q_OBJECT
 public:
  ShopPage(ShopPageServices services, ShopPagePorts ports, ShopPageViews views, QWidget* parent = nullptr);
  ~ShopPage() override;

  // --- ShopFlowHost ---
  bool mounted() const override;
  void message(const QString& text, int seconds = 4) override;
  void hideMessage() override;
  QCoro::Task<std::optional<QString>> dialog(ShopDialog dialog) override;
  QCoro::Task<std::optional<SeatSelection>> confirmSheet(CustomPlanQuote quote) override;
  QCoro::Task<std::optional<OrderStatus>> paymentPage(OrderPrepareResult order) override;
  QCoro::Task<> splitPage(qint64 intentId) override;
  void showSyncProgress() override;
  void closeSyncProgress() override;

  // The host the flows run on: it outlives the page and answers
  // mounted() false once the page is gone.
  std::shared_ptr<ShopFlowHost> flowHost() const;

  // --- what the page shows ---
  ShopBody body() const { return body_; }
  int currentTab() const { return currentTab_; }
  const QList<ShopTabDescriptor>& tabs() const { return tabs_; }
  const std::optional<UpgradeOnlyRequest>& upgradeOnly() const { return upgradeOnly_; }
  bool upgradeOnlySuspended() const { return suspended_; }
  const QSet<QString>& dismissedBanners() const { return dismissed_; }
  PageMessageBar* messageBar() const { return bar_; }
  QWidget* bodyWidget() const { return bodyHost_; }
  // The body's list (tabbed shop, upgrade-only view), none for the others.
  QScrollArea* listArea() const { return list_; }
  QTabBar* tabBar() const { return tabBar_; }
  ShopListGestures* gestures() const { return gestures_; }
  // The pull's strip above the list, shown while pulling or refreshing.
  QWidget* pullIndicator() const { return pullIndicator_; }

  // Moves to a tab by its key, sliding in 300 ms; an unknown key or the
  // current tab does nothing.
  void switchShopTab(const QString& key);
  // Pull to refresh: a forced reload of the shop data; the pull's strip
  // stays until it ends, a failure shows on the message bar.
  void pullRefresh();
  // Takes the pending entry intent when the shop is visible.
  void consumeOnEntry();
  void leaveUpgradeOnly(const QString& reason);
  // False (and a notice) when the status card no longer offers the targets.
  bool confirmUpgradeTargetsStillOffered(const std::optional<QList<qint64>>& targets);
  // The purchase road of a plan card's "buy".
  void buyPlan(const CatalogPlan& plan);
  void openUpgradeSheet(const CatalogPlan& plan, const UpgradePlan& target,
                        std::optional<QList<qint64>> upgradeOnlyTargets);
  void openBannerLink(const QString& url);
  // The split order's page over the shop (a pending order card's tap).
  void openSplitOrder(qint64 intentId);
  void dismissBanner(const QString& key);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  class Host;
  // The page's own state belongs to one account: another one (or none)
  // starts it afresh, and a sign-in while the shop is shown refreshes it.
  void followAccount();
  void onUserChanged();
  void syncFromShopData(const ShopDataState& state);
  void onStatusCardChanged();
  void onIntentChanged();
  bool takePendingIntent();
  void applyIntent(const ShopIntentRequest& intent);
  bool shopVisible() const;
  void visibleRefresh();
  void rebuild();
  QWidget* buildError();
  QWidget* buildTabs();
  QWidget* buildTabPage(const ShopTabDescriptor& tab, QWidget* slot);
  // A tab's card for `plan`: the held one when it still fits, else a new one.
  PlanCard* planCard(const CatalogPlan& plan, PlanCardActions actions, QWidget* page);
  void addLaterCards(QWidget* page, int at, QList<CatalogPlan> plans, PlanCardActions actions, quint64 generation);
  static constexpr qsizetype kFirstFrameCards = 3;
  static constexpr qsizetype kLaterCardsPerTurn = 4;
  void showTab(int index);
  void slideTab(int index, int fromOffset);
  void followSwipe(int offset);
  void showPull(const PullToRefreshState& pull);
  QWidget* buildUpgradeOnly();
  void addHeader(QVBoxLayout* column, bool full);
  void probeSeatUpgrade();
  void startFlow(std::function<QCoro::Task<>(ShopFlowHost*)> flow);
  // True when the plan's road waits for the seat table (the tap is kept).
  bool waitForSeatTable(const CatalogPlan& plan);
  static QCoro::Task<> buyRoad(QPointer<ShopPage> self, std::shared_ptr<Host> host, CatalogPlan plan);

  ShopPageServices services_;
  ShopPagePorts ports_;
  ShopPageViews views_;
  std::shared_ptr<Host> host_;

  std::optional<ShopCatalog> catalog_;
  std::optional<UpgradeInfo> upgradeInfo_;
  UpgradeInfoStatus upgradeStatus_ = UpgradeInfoStatus::notStarted;
  std::optional<SeatPriceTable> seats_;
  bool seatsLoading_ = false;
  // An enterprise plan tapped while the seat table loads: its road is
  // decided once the table is there.
  std::optional<CatalogPlan> awaitingSeats_;
  bool loading_ = false;
  std::optional<QString> error_;
  QSet<QString> dismissed_;
  bool tabChosen_ = false;
  int currentTab_ = 0;
  quint64 buildGeneration_ = 0;
  bool synced_ = false;
  std::optional<UpgradeOnlyRequest> upgradeOnly_;
  bool suspended_ = false;
  std::optional<qint64> lastShownSeq_;
  QList<std::pair<CatalogPlan, UpgradePlan>> lastShown_;
  QString lastRuleText_;
  std::optional<SeatUpgradePreview> seatPreview_;
  bool seatProbeStarted_ = false;
  ShopBody body_ = ShopBody::loading;
  QList<ShopTabDescriptor> tabs_;

  PageScaffold* scaffold_ = nullptr;
  QWidget* bodyHost_ = nullptr;
  QVBoxLayout* bodyLayout_ = nullptr;
  QTabBar* tabBar_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  // Plan cards kept across rebuilds: a refreshed catalogue whose plan is
  // unchanged shows the same card again instead of building a new one.
  // Between rebuilds the cards not placed wait on a hidden shelf.
  struct HeldCard {
    QPointer<PlanCard> card;
    int actions = 0;
    std::optional<UpgradePlan> target;
  };
  PlanCard* takeHeldCard(const CatalogPlan& plan, int actions, const std::optional<UpgradePlan>& target);
  void shelveCards();
  QHash<qint64, HeldCard> heldCards_;
  QWidget* cardShelf_ = nullptr;
  QPointer<QScrollArea> list_;
  QVariantAnimation* slide_ = nullptr;
  int swipeOffset_ = 0;
  ShopListGestures* gestures_ = nullptr;
  QWidget* pullIndicator_ = nullptr;
  QLabel* pullText_ = nullptr;
  QProgressBar* pullProgress_ = nullptr;
  PageMessageBar* bar_ = nullptr;
  int dataWatch_ = 0;
  std::shared_ptr<void> cardWatch_;
  std::shared_ptr<void> pageWatch_;
  QMetaObject::Connection intentWatch_;
  bool disposed_ = false;
  bool roadRunning_ = false;
  bool firstFrameQueued_ = false;
  // The last checkout page ended with the money received, the plan not yet open.
  bool paymentReceived_ = false;
  std::optional<qint64> accountUser_;
  std::shared_ptr<void> resumeWatch_;
  std::shared_ptr<void> accountWatch_;
};

}  // namespace quorvex
