/*
 * Runs the purchase of a team plan on one page: a size from the slider, or a preset shop item,
 * goes to the quoter, and the resulting quote is drawn and can be bought. State lives in a few
 * fields and in the quoter, and render() brings the widgets in line with it after a change. On the
 * first show the page looks for an open split order and then asks for a quote. Buying hands a copy
 * of the quote to the purchase port together with a host object that routes the flow's dialogs and
 * notices back here. The page can be destroyed during a wait, so its coroutines check for that
 * before they touch members again.
 */
#include "screens/shop/seat_purchase_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "screens/shop/seat_view_kit.h"
#include "shop/shop_services.h"
#include "ui_common/page/view_start.h"
#include "ui_common/toast/message_bar.h"
#include "ui_common/views/cards.h"
#include "ui_common/widgets/buttons.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

// Matches the exact size only: with tiers for 5 and 10 seats, 7 gives null. The pointer leads into
// the table's own list, so it must not outlive the table or a change to its tiers.
const SeatPriceTier* findSeatTier(const SeatPriceTable& table, qint64 seats) {
  for (const SeatPriceTier& tier : table.tiers)
    if (tier.seats == seats) return &tier;
  return nullptr;
}

// The flow's view of the seat page: its notices on the page's own bar, the
// rest through the shop page; the page closes after the success dialog. A
// team whose members are managed on the web site gets the way there on it.
class SeatPageFlowHost final : public ShopFlowHost {
 public:
  // The page and its bar are held weakly because a flow can outlast them, while the shop host is
  // shared and so stays alive as long as this object does.
  SeatPageFlowHost(SeatPurchasePage* page, PageMessageBar* bar, std::shared_ptr<ShopFlowHost> shop,
                   std::function<QString()> planType, std::function<void()> openMembers)
      : page_(page), bar_(bar), shop_(std::move(shop)), planType_(std::move(planType)), openMembers_(std::move(openMembers)) {}
  bool mounted() const override { return page_ && shop_->mounted(); }
  void message(const QString& text, int seconds) override {
    if (bar_) bar_->showMessage(text, std::nullopt, std::chrono::seconds(seconds));
  }
  void hideMessage() override {
    if (bar_) bar_->hideMessage();
  }
  QCoro::Task<std::optional<QString>> dialog(ShopDialog dialog) override {
    const bool success = dialog.kind == ShopDialogKind::success;
    const bool quoteUpdated = dialog.kind == ShopDialogKind::quoteUpdated;
    // The plan type is asked for when the success dialog is due, not when the page is built.
    // Without an opener or a plan type source the dialog goes out unchanged.
    if (success) dialog = seatResultDialog(std::move(dialog), openMembers_ && planType_ && planType_() == QLatin1String("ES"));
    QPointer<SeatPurchasePage> page = page_;
    // The opener outlives the page: the dialog may close after it.
    std::function<void()> openMembers = openMembers_;
    auto asking = shop_->dialog(std::move(dialog));
    // From here on only locals are used. The page may be destroyed while the dialog is open, which
    // turns the local QPointer null and skips the steps that need it.
    std::optional<QString> answer = co_await std::move(asking);
    if (success && answer == QLatin1String(kManageMembersButton) && openMembers) openMembers();
    if (success && page) popShopSubPage(page);
    // The dialog promised a fresh quote: the one shown is no longer sold.
    if (quoteUpdated && page) page->refreshQuote();
    co_return answer;
  }
  QCoro::Task<std::optional<SeatSelection>> confirmSheet(CustomPlanQuote quote) override {
    return shop_->confirmSheet(std::move(quote));
  }
  QCoro::Task<std::optional<OrderStatus>> paymentPage(OrderPrepareResult order) override {
    return shop_->paymentPage(std::move(order));
  }
  QCoro::Task<> splitPage(qint64 intentId) override { return shop_->splitPage(intentId); }
  void showSyncProgress() override { shop_->showSyncProgress(); }
  void closeSyncProgress() override { shop_->closeSyncProgress(); }
  // True whenever the quoter has no current quote, whatever its phase, which is wider than the
  // page's quotedButExpired(). Once the page is gone it answers false, and refetchQuote() does
  // nothing.
  bool quoteExpired() const override { return page_ && !page_->quoter().currentQuote(); }
  void refetchQuote() override {
    if (page_) page_->refreshQuote();
  }

 private:
  QPointer<SeatPurchasePage> page_;
  QPointer<PageMessageBar> bar_;
  std::shared_ptr<ShopFlowHost> shop_;
  std::function<QString()> planType_;
  std::function<void()> openMembers_;
};

}  // namespace

ShopDialog seatResultDialog(ShopDialog result, bool esTeam) {
  return esTeam ? withMemberManagement(std::move(result)) : result;
}

// Decides whether a quote may be bought and must agree with the notices in renderQuote(): a case
// that blocks here needs a message there, or the buy button is disabled without a reason shown.
bool isQuotePurchasable(const CustomPlanQuote& q) {
  if (q.shopId <= 0 || q.priceFen <= 0) return false;
  switch (q.transitionType) {
    case SeatTransition::newPurchase:
    case SeatTransition::renew:
    // The minimum counts only for a quote that states its seats: 5 seats with a minimum of 8 is
    // refused, 8 passes, and 0 seats skips the test.
    case SeatTransition::upsizeOverride: return !(q.seats >= 1 && q.seats < q.minAllowedSeats);
    case SeatTransition::downsizeBlocked:
    case SeatTransition::unknown: return false;
  }
  // Reached only by a value outside the listed transitions, which is refused like an unknown one.
  return false;
}

// The title is chosen from the ports parameter, not ports_, because the base is initialised before
// the members and ports is moved only afterwards. The body must have built its widgets before the
// closing render(), which touches nearly all of them.
SeatPurchasePage::SeatPurchasePage(SeatPriceTable table, SeatPurchasePorts ports, QWidget* parent)
    : PageScaffold(ports.presetShopId ? localizedMessage("Team plan purchase", "seatPresetPageTitle")
                                      : localizedMessage("Custom team plan", "seatPageTitle"),
                   new QScrollArea, parent),
      table_(std::move(table)),
      ports_(std::move(ports)) {
  setObjectName(QStringLiteral("seatPurchasePage"));
  setShowBack(true);
  setSearchEnabled(false);
  connect(this, &PageScaffold::backRequested, this, [this] { popShopSubPage(this); });
  QPointer<SeatPurchasePage> self = this;
  // The quoter uses this to ask whether the page is on screen; the QPointer makes the answer false
  // once the page is destroyed. Both api and clock are dereferenced here, so the ports must supply
  // them.
  quoter_ = std::make_unique<SeatQuoter>(*ports_.api, *ports_.clock, [self] { return self && self->isVisible(); });
  quoter_->changed = [this] { render(); };
  seats_ = table_.seatMin;
  bar_ = new PageMessageBar(this, ports_.clock);
  // Without a page host flowHost_ stays null, and submit() then returns without doing anything.
  if (ports_.pageHost)
    flowHost_ = std::make_shared<SeatPageFlowHost>(this, bar_, ports_.pageHost, ports_.accountPlanType,
                                                   ports_.openMembers);

  column_ = scrollingColumn(static_cast<QScrollArea*>(body()), QMargins(space::lg, space::lg, space::lg, space::lg),
                            space::md);
  auto* pending = new NoticeBox(NoticeTone::warning);
  pendingCard_ = pending;
  pending->addLine(localizedMessage("You have a split order in progress", "seatPendingSplitTitle"), true);
  pendingText_ = pending->addLine(QString());
  pending->column()->addWidget(tonalButton(localizedMessage("Handle it", "seatPendingSplitOpen"), QStringLiteral("openPendingSplit"),
                                           [this] {
                                             if (pending_) openSplitFor(pending_->intentId);
                                           }),
                               0, Qt::AlignLeft);
  column_->addWidget(pendingCard_);

  auto* countCard = seatCard();
  countCard_ = countCard;
  auto* countRow = new QHBoxLayout;
  countRow->addWidget(seatLabel(localizedMessage("Team size", "seatTeamSize"), TextRole::titleSmall, countCard));
  countRow->addStretch(1);
  seatCount_ = seatLabel(QString(), TextRole::titleSmall, countCard, true);
  seatCount_->setWordWrap(false);
  countRow->addWidget(seatCount_);
  countCard->column()->addLayout(countRow);
  slider_ = new QSlider(Qt::Horizontal, countCard);
  slider_->setObjectName(QStringLiteral("seatSlider"));
  // A maximum below the minimum collapses the range to one size: 5 and 0 give 5 to 5.
  slider_->setRange(int(table_.seatMin), int(std::max(table_.seatMin, table_.seatMax)));
  slider_->setSingleStep(1);
  slider_->setPageStep(1);
  // Set before the signal is connected, so that placing the handle does not call selectSeats() and
  // ask for a quote before the page is shown.
  slider_->setValue(int(seats_));
  connect(slider_, &QSlider::valueChanged, this, [this](int value) { selectSeats(value); });
  countCard->column()->addWidget(slider_);
  auto* tierRow = new QHBoxLayout;
  tier_ = seatLabel(QString(), TextRole::bodySmall, countCard);
  tierRow->addWidget(tier_, 1);
  fixedBadge_ = seatLabel(localizedMessage("Fixed tier", "seatFixedTier"), TextRole::labelSmall, countCard);
  tierRow->addWidget(fixedBadge_);
  tierRow->addWidget(seatLabel(localizedMessage("The quote below is binding", "seatQuoteBinding"), TextRole::labelSmall, countCard));
  countCard->column()->addLayout(tierRow);
  column_->addWidget(countCard);
  // A preset item has its size already.
  countCard->setVisible(!ports_.presetShopId);

  // Left empty here: renderQuote() clears and refills quoteColumn_ at every drawing, so widgets
  // added to it elsewhere would not last.
  auto* quoteCard = seatCard();
  quoteCard_ = quoteCard;
  quoteCard_->setObjectName(QStringLiteral("quoteSummary"));
  quoteColumn_ = quoteCard->column();
  column_->addWidget(quoteCard_);

  if (!table_.benefits.isEmpty()) {
    auto* benefits = seatCard();
    for (const QString& benefit : table_.benefits) {
      auto* row = new QHBoxLayout;
      auto* mark = plainLabel(benefits);
      mark->setPixmap(iconPixmap(IconName::check, statusColorsFor(Theme::current().scheme()).success.color, 16,
                                 devicePixelRatioF()));
      row->addWidget(mark);
      row->addWidget(seatLabel(benefit, TextRole::bodyMedium, benefits), 1);
      benefits->column()->addLayout(row);
    }
    column_->addWidget(benefits);
  }
  // The choice is made at the click, not at the last drawing: a quote that lapsed a moment ago is
  // fetched anew even if the button still reads "Buy now".
  buy_ = filledButton(QString(), QStringLiteral("buySeats"), [this] {
    if (quotedButExpired()) refreshQuote();
    else submit();
  });
  column_->addWidget(buy_);
  column_->addStretch(1);

  // A quote lapses without a word from the service: the page looks again.
  expiryTick_ = ports_.clock->createTimer();
  expiryTick_->setSingleShot(false);
  expiryTick_->setCallback([this] {
    // Compares with what was last drawn, so the page is redrawn when the quote lapses and not at
    // every tick. The label can lag the lapse by about a second.
    if (quoter_->state().status == SeatQuotePhase::quoted && quotedButExpired() != shownExpired_) render();
  });
  expiryTick_->start(std::chrono::seconds(1));
  render();
  runOnFirstShow(this, [this] { start(); });
}

SeatPurchasePage::~SeatPurchasePage() = default;

// The flag is set before the coroutine starts, so a repeated call cannot send a second probe or
// quote request.
void SeatPurchasePage::start() {
  if (started_) return;
  started_ = true;
  runStart();
}

QCoro::Task<> SeatPurchasePage::runStart() {
  if (ports_.intents) {
    // The split order is looked up before the quote, so the buy button already knows about it when
    // a price arrives. Without the intents service the page goes straight to the quote.
    auto probing = whileShown(QPointer<QWidget>(this), ports_.intents->fetchPendingIntent());
    const std::optional<PurchaseIntentService::Probe> kept = co_await std::move(probing);
    // An empty result is tested first and ends the start without reading the page; a hidden page
    // stops here too, before a quote is requested.
    if (!kept || !isVisible()) co_return;
    const PurchaseIntentService::Probe& probe = *kept;
    // Only an intent with status "pending" blocks buying; one with another status counts as none.
    pending_ = probe.intent && probe.intent->status == QLatin1String("pending") ? probe.intent : std::nullopt;
  }
  quoteNow();
  render();
}

// A preset item is quoted by its shop id and seats_ plays no part; otherwise the size now selected
// is used. The first quote, the retry buttons and the flow's refetch all come through here.
void SeatPurchasePage::quoteNow() {
  if (ports_.presetShopId) quoter_->requoteForShop(*ports_.presetShopId);
  else quoter_->requoteForSeats(double(seats_), true);
}

// Runs for every value the slider passes. seats_ is stored before the quoter is called, because
// its changed callback may draw the page and must find the new size.
void SeatPurchasePage::selectSeats(qint64 seats) {
  if (ports_.presetShopId) return;
  seats_ = seats;
  quoter_->requoteForSeats(double(seats));
  render();
}

void SeatPurchasePage::refreshQuote() { quoteNow(); }

// Tells a lapsed quote from one not yet fetched or failed: the phase still says quoted, but the
// quoter no longer hands the quote out.
bool SeatPurchasePage::quotedButExpired() const {
  return quoter_->state().status == SeatQuotePhase::quoted && !quoter_->currentQuote();
}

bool SeatPurchasePage::canPurchase() const {
  const std::optional<CustomPlanQuote> quote = quoter_->currentQuote();
  return quote && isQuotePurchasable(*quote);
}

QString SeatPurchasePage::transitionNotice() const { return notice_; }

// Checks again what the button state already shows, since that may be older than the quote. QCoro
// tasks start at once, so busy_ is set before this returns and a second click stops at the first
// test.
void SeatPurchasePage::submit() {
  if (busy_ || !canPurchase() || pending_ || !ports_.purchase || !flowHost_) return;
  runSubmit();
}

QCoro::Task<> SeatPurchasePage::runSubmit() {
  // This weak pointer expires together with the page's alive_, so it tells after the wait whether
  // members may still be read.
  std::weak_ptr<int> alive = alive_;
  busy_ = true;
  render();
  // A copy, so a refresh during the flow changes the quoter's state but not the quote being
  // bought.
  const CustomPlanQuote quote = *quoter_->currentQuote();
  // Held here: the flow keeps using its host after this page is gone.
  const std::shared_ptr<ShopFlowHost> host = flowHost_;
  auto buying = ports_.purchase(host.get(), quote);
  co_await std::move(buying);
  if (alive.expired()) co_return;
  busy_ = false;
  // The flow may have found an open split order meanwhile.
  if (ports_.intents) {
    // Reads the value the service already holds, without a new request, unlike openSplitFor().
    const auto& open = ports_.intents->pendingIntent.value();
    pending_ = open && open->status == QLatin1String("pending") ? open : std::nullopt;
  }
  render();
}

// The order may have been finished or cancelled on the split page, so its state is fetched anew
// after that closes. There are two waits, and the page can vanish in either, hence the check after
// each.
QCoro::Task<> SeatPurchasePage::openSplitFor(qint64 intentId) {
  if (!ports_.openSplit) co_return;
  std::weak_ptr<int> alive = alive_;
  auto opening = ports_.openSplit(intentId);
  co_await std::move(opening);
  if (alive.expired() || !ports_.intents) co_return;
  auto probing = ports_.intents->fetchPendingIntent();
  const PurchaseIntentService::Probe probe = co_await std::move(probing);
  // A page hidden in the meantime keeps its earlier pending_ value and is not redrawn.
  if (alive.expired() || !isVisible()) co_return;
  pending_ = probe.intent && probe.intent->status == QLatin1String("pending") ? probe.intent : std::nullopt;
  render();
}

// Sets the changing widgets from the current state alone, so it can be called after any change and
// as often as needed. It must send no request: the quoter's changed callback leads here, and a
// request from here could loop.
void SeatPurchasePage::render() {
  pendingCard_->setVisible(pending_.has_value());
  if (pending_)
    pendingText_->setText(localizedMessage("Please finish or cancel order #%1 before a new purchase.", "seatPendingSplitText")
                              .arg(pending_->intentId));
  seatCount_->setText(localizedMessage("%1 people", "seatPeople").arg(seats_));
  slider_->setEnabled(!busy_);
  // A size the slider can reach may have no tier: the line then turns to the warning colour and
  // the fixed badge hides. This alone does not stop a purchase, which depends on the quote.
  const SeatPriceTier* tier = findSeatTier(table_, seats_);
  tintText(tier_, tier ? Theme::current().scheme().onSurfaceVariant
                       : statusColorsFor(Theme::current().scheme()).warning.color);
  tier_->setText(tier ? localizedMessage("Reference price %1", "seatReferencePrice").arg(tier->priceText.startsWith(QStringLiteral("¥")) ? tier->priceText : QStringLiteral("¥") + tier->priceText)
                      : localizedMessage("This size is not available", "seatSizeUnavailable"));
  fixedBadge_->setVisible(tier && tier->tier == QLatin1String("fixed"));
  renderQuote();
  // Remembers which state is on screen for the timer to compare with; without this update it would
  // redraw at every tick after a lapse.
  shownExpired_ = quotedButExpired();
  // The order sets the priority. A running purchase locks the button first; a lapsed quote then
  // enables it for fetching, even with a split order open; only the last branch requires a
  // purchasable quote and no pending order.
  if (busy_) {
    buy_->setText(QStringLiteral("…"));
    buy_->setEnabled(false);
  } else if (quotedButExpired()) {
    buy_->setText(localizedMessage("Quote expired, get a new one", "seatQuoteExpiredRefetch"));
    buy_->setEnabled(true);
  } else {
    buy_->setText(localizedMessage("Buy now", "seatBuyNow"));
    buy_->setEnabled(canPurchase() && !pending_);
  }
}

void SeatPurchasePage::renderQuote() {
  clearSeatLayout(quoteColumn_);
  // Cleared before the early returns below, so transitionNotice() gives no text left over from an
  // earlier quote.
  notice_.clear();
  QWidget* card = quoteCard_;
  const CustomPlanQuoteState& state = quoter_->state();
  if (state.status == SeatQuotePhase::idle || state.status == SeatQuotePhase::quoting) {
    quoteColumn_->addWidget(seatLabel(localizedMessage("Fetching the quote...", "seatQuoting"), TextRole::bodyMedium, card));
    return;
  }
  if (state.status == SeatQuotePhase::error) {
    auto* box = new NoticeBox(NoticeTone::danger, card);
    box->addLine(state.errorMessage);
    box->column()->addWidget(textButton(localizedMessage("Retry", "seatRetry"), QStringLiteral("retryQuote"), [this] { refreshQuote(); }),
                             0, Qt::AlignLeft);
    quoteColumn_->addWidget(box);
    return;
  }
  // The phase alone is not enough here, because it stays quoted after the time has run out.
  const std::optional<CustomPlanQuote> quote = quoter_->currentQuote();
  if (!quote) {
    auto* box = new NoticeBox(NoticeTone::warning, card);
    box->addLine(localizedMessage("The quote has expired, please get a new one", "seatQuoteExpired"));
    box->column()->addWidget(textButton(localizedMessage("Get again", "seatRefetch"), QStringLiteral("refetchQuote"), [this] { refreshQuote(); }),
                             0, Qt::AlignLeft);
    quoteColumn_->addWidget(box);
    return;
  }
  const CustomPlanQuote& q = *quote;
  quoteColumn_->addWidget(seatLabel(q.name.isEmpty() ? localizedMessage("Custom team plan", "seatPlanFallback") : q.name,
                                    TextRole::titleMedium, card, true));
  quoteColumn_->addWidget(seatLabel(yuanText(q.priceFen), TextRole::headlineSmall, card, true));
  quoteColumn_->addWidget(seatLabel(localizedMessage("%1 devices per account · %2 in all · valid %3 days", "seatQuoteDevices")
                                        .arg(q.devicePerSeat)
                                        .arg(q.totalDevices)
                                        .arg(q.expireDays),
                                    TextRole::bodySmall, card));
  // Danger is the default because the first three branches all block the purchase; the branches
  // that allow it choose a milder tone. Their order matters: an upsize to 5 seats with a minimum
  // of 8 must show the members message, as isQuotePurchasable() refuses it, and not the milder
  // upsize notice.
  NoticeTone tone = NoticeTone::danger;
  bool members = false;
  if (q.transitionType == SeatTransition::unknown) {
    appLog(QStringLiteral("[SeatPurchase] unknown transition_type — blocked (fail-closed)"));
    notice_ = localizedMessage("This version cannot confirm how this order changes your plan, so buying is paused to protect you. Please update the app or buy on the website.", "seatTransitionUnknown");
  } else if (q.transitionType == SeatTransition::downsizeBlocked) {
    // A message that came with the quote takes precedence over the built-in wording.
    notice_ = !q.noticeMessage.isEmpty() ? q.noticeMessage
                                         : localizedMessage("Your team plan is still running, so the team cannot be made smaller here. Buy again once it ends, or contact support.", "seatDownsizeBlocked");
  } else if (q.seats >= 1 && q.seats < q.minAllowedSeats) {
    // The same test as in isQuotePurchasable(), so both must change together. With 5 seats and a
    // minimum of 8 the text names 8.
    notice_ = localizedMessage("You have more members than this plan's seats (at least %1 needed). Please remove some members first, then buy.", "seatTooManyMembers")
                  .arg(q.minAllowedSeats);
    members = true;
  } else if (q.transitionType == SeatTransition::upsizeOverride) {
    tone = NoticeTone::warning;
    // The day count is filled into the built-in text only; a message from the quote is shown
    // untouched, even if it contains "%1".
    notice_ = !q.noticeMessage.isEmpty() ? q.noticeMessage
                                         : localizedMessage("After changing the team size the %1 days left on the current plan are not kept. You are asked again before buying.", "seatUpsizeNotice")
                                               .arg(q.forfeitedDays);
  } else if (q.transitionType == SeatTransition::renew && !q.noticeMessage.isEmpty()) {
    tone = NoticeTone::info;
    notice_ = q.noticeMessage;
  }
  // A new purchase, or a renewal without a message, ends here with no box.
  if (notice_.isEmpty()) return;
  auto* box = new NoticeBox(tone, card);
  box->setObjectName(QStringLiteral("transitionNotice"));
  box->addLine(notice_);
  // Only the notice about too many members offers the link, and only if the ports supply a way to
  // open that place.
  if (members && ports_.openMembers)
    box->column()->addWidget(textButton(localizedMessage("Manage members on the website", "seatManageMembersWeb"),
                                        QStringLiteral("manageMembersWeb"), ports_.openMembers),
                             0, Qt::AlignLeft);
  quoteColumn_->addWidget(box);
}

}  // namespace quorvex
