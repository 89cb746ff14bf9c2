#pragma once
// The custom team plan page: the team size on a slider, the live quote
// with its transition rules, the plan's benefits and the buy button, which
// runs the seat purchase flow on the shop page's host. An open split order
// blocks a new purchase and is shown at the top. For a preset enterprise
// item the quote is asked for its shop id and the slider is left out.
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/port_audit.h"
#include "shop/seat_quote.h"
#include "shop/shop_flow_host.h"
#include "shop/shop_records.h"
#include "shop/shop_texts.h"
#include "ui_common/page/page_scaffold.h"

class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace quorvex {

class PageMessageBar;
class PurchaseIntentService;

struct SeatPurchasePorts {
  ApiClient* api = nullptr;
  Clock* clock = nullptr;
  PurchaseIntentService* intents = nullptr;
  // The shop page the flows' dialogs and sheets open from.
  // Held, so a purchase that outlives the page ends its effects rather
  // than the process.
  std::shared_ptr<ShopFlowHost> pageHost;
  // The seat purchase flow on a host.
  std::function<QCoro::Task<>(ShopFlowHost* host, CustomPlanQuote quote)> purchase;
  // The split-payment page of an intent, until it closes.
  std::function<QCoro::Task<>(qint64 intentId)> openSplit;
  // The member management page on the service's web site; empty: no link.
  std::function<void()> openMembers;
  // A preset enterprise item: quoted by this shop id, without the team size.
  std::optional<qint64> presetShopId;
  // The account's plan type after the purchase's refresh ("ES": a team
  // whose members are managed on the web site).
  std::function<QString()> accountPlanType;
  // The page's host and a preset item are the view's own, not joins.
  QV_PORTS(api, clock, intents, purchase, openSplit, openMembers, accountPlanType)
};

class SeatPurchasePage : public PageScaffold {
  Q_OBJECT
 public:
  SeatPurchasePage(SeatPriceTable table, SeatPurchasePorts ports, QWidget* parent = nullptr);
  ~SeatPurchasePage() override;

  // The view's start, once on the first show: the open split order, then
  // the quote of the selected size at once.
  void start();
  void selectSeats(qint64 seats);
  void refreshQuote();
  void submit();

  const SeatQuoter& quoter() const { return *quoter_; }
  qint64 selectedSeats() const { return seats_; }
  const std::optional<PurchaseIntent>& pendingSplit() const { return pending_; }
  bool busy() const { return busy_; }
  bool quotedButExpired() const;
  bool canPurchase() const;
  // The transition notice shown, empty when none.
  QString transitionNotice() const;

  QWidget* seatCountCard() const { return countCard_; }
  QSlider* slider() const { return slider_; }
  QLabel* tierLabel() const { return tier_; }
  QPushButton* buyButton() const { return buy_; }
  QWidget* quoteCard() const { return quoteCard_; }
  QWidget* pendingCard() const { return pendingCard_; }
  PageMessageBar* messages() const { return bar_; }

 private:
  QCoro::Task<> runStart();
  QCoro::Task<> runSubmit();
  QCoro::Task<> openSplitFor(qint64 intentId);
  void render();
  void renderQuote();
  void quoteNow();

  SeatPriceTable table_;
  SeatPurchasePorts ports_;
  std::unique_ptr<SeatQuoter> quoter_;
  qint64 seats_ = 0;
  std::optional<PurchaseIntent> pending_;
  bool busy_ = false;
  bool started_ = false;
  bool shownExpired_ = false;
  QVBoxLayout* column_;
  QWidget* pendingCard_;
  QLabel* pendingText_;
  QWidget* countCard_;
  QLabel* seatCount_;
  QSlider* slider_;
  QLabel* tier_;
  QLabel* fixedBadge_;
  QWidget* quoteCard_;
  QVBoxLayout* quoteColumn_;
  QPushButton* buy_;
  QString notice_;
  PageMessageBar* bar_;
  std::shared_ptr<ShopFlowHost> flowHost_;
  std::unique_ptr<Timer> expiryTick_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

bool isQuotePurchasable(const CustomPlanQuote& quote);

// The seat purchase's result dialog: an ES team gets the member page's way.
ShopDialog seatResultDialog(ShopDialog result, bool esTeam);

}  // namespace quorvex
