/*
 * Shows the shop as one of four bodies (loading, error, upgrades only, tabs) and carries a tap on
 * a plan through to payment. Catalogue data, the status card, the account and entry intents reach
 * it through watches set in the constructor; their handlers update fields and lead to rebuild,
 * which reads the ports afresh and replaces the body. Purchases run as coroutines that talk to the
 * page through a shared Host, so they may end after the page is gone; code that resumes after a
 * wait checks its page pointer before using it. State that belongs to one user is dropped in
 * followAccount, which the data and status card handlers call before they use what arrived.
 */
#include "screens/shop/shop_page.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QEasingCurve>
#include <QScrollBar>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "screens/shop/plan_card.h"
#include "screens/shop/plan_upgrade_sheet.h"
#include "screens/shop/payment_method_selector.h"
#include "screens/shop/pending_order_banner.h"
#include "screens/shop/purchase_confirm_sheet.h"
#include "screens/shop/shop_dialog_view.h"
#include "screens/shop/shop_header.h"
#include "screens/shop/shop_list_gestures.h"
#include "api/api_hosts.h"
#include "foundation/async/failure.h"
#include "shop/shop_flows.h"
#include "shop/shop_intent_bus.h"
#include "state/state_container.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/toast/message_bar.h"
#include "ui_common/views/cards.h"
#include "ui_common/views/small_items.h"
#include "ui_common/widgets/buttons.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

// Joins the ids in list order for log lines: 3 and 5 give "[3,5]", an empty list gives "[]".
QString idList(const QList<qint64>& ids) {
  QStringList parts;
  for (qint64 id : ids) parts << QString::number(id);
  return QStringLiteral("[") + parts.join(QLatin1Char(',')) + QStringLiteral("]");
}

// Equal stretches above and below keep the child in the middle at any height. The returned box has
// no parent yet; the caller's layout adopts it.
QWidget* centred(QWidget* child) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->addStretch(1);
  column->addWidget(child, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return box;
}

QWidget* progressIndicator() {
  auto* bar = new QProgressBar;
  bar->setObjectName(QStringLiteral("shopProgress"));
  // A range whose two ends are equal at zero puts QProgressBar in its busy state, as no share of
  // the work is known here.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedWidth(space::xxxl * 4);
  return centred(bar);
}

QScrollArea* scrolling(QWidget* content) {
  auto* area = new QScrollArea;
  area->setFrameShape(QFrame::NoFrame);
  // The content follows the viewport's width, so with the horizontal bar off the cards and labels
  // have to fit or wrap within it. The area takes ownership of the content.
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setWidget(content);
  return area;
}

QVBoxLayout* listColumn(QWidget* box) {
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(space::lg, space::md, space::lg, space::xxl);
  column->setSpacing(space::md);
  return column;
}

}  // namespace

// The text serves the log and also the comparison in onStatusCardChanged. Because the web path is
// part of it, a move from "web(/a)" to "web(/b)" counts as a change of rule although the kind
// stays the same.
QString describePurchaseRule(const ShopPurchaseRule& rule) {
  switch (rule.kind) {
    case PaymentConfirmSurface::inApp: return QStringLiteral("in_app");
    case PaymentConfirmSurface::web: return QStringLiteral("web(") + rule.webPath + QStringLiteral(")");
    case PaymentConfirmSurface::none: return QStringLiteral("none");
  }
  // Reached only by a value outside the named kinds, which is then described as the in-app rule.
  return QStringLiteral("in_app");
}

// The whole target list must match one list the card offers, in the same order: if the card offers
// [3,5], then [3,5] is found, but [5,3] and [3] are not.
bool cardOffersTargets(const ShopCardView& card, const QList<qint64>& targets) {
  return card.upgradeTargets.contains(targets);
}

// The flows' host: it lives as long as a flow needs it and forwards to the
// page while the page is there.
class ShopPage::Host : public ShopFlowHost {
 public:
  explicit Host(ShopPage* page) : page_(page) {}
  // Both tests are needed: while the page's destructor body runs, the QPointer still points at it
  // and only the page's own flag says it is going.
  bool mounted() const override { return page_ && page_->mounted(); }
  void message(const QString& text, int seconds) override {
    if (page_) page_->message(text, seconds);
  }
  void hideMessage() override {
    if (page_) page_->hideMessage();
  }
  QCoro::Task<std::optional<QString>> dialog(ShopDialog d) override {
    // With the page gone the flow gets an empty result at once instead of a wait that nobody would
    // end. The other calls that return a result do the same. The check is made when the call is
    // made, not when the task is awaited.
    if (!page_) return none<QString>();
    return page_->dialog(std::move(d));
  }
  QCoro::Task<std::optional<SeatSelection>> confirmSheet(CustomPlanQuote quote) override {
    if (!page_) return none<SeatSelection>();
    return page_->confirmSheet(std::move(quote));
  }
  QCoro::Task<std::optional<OrderStatus>> paymentPage(OrderPrepareResult order) override {
    if (!page_) return none<OrderStatus>();
    return page_->paymentPage(std::move(order));
  }
  QCoro::Task<> splitPage(qint64 intentId) override {
    if (!page_) return nothing();
    return page_->splitPage(intentId);
  }
  void showSyncProgress() override {
    if (page_) page_->showSyncProgress();
  }
  void closeSyncProgress() override {
    if (page_) page_->closeSyncProgress();
  }

 private:
  template <class T>
  static QCoro::Task<std::optional<T>> none() {
    co_return std::nullopt;
  }
  static QCoro::Task<> nothing() { co_return; }
  // A guarded pointer, not an owner: the page holds the host through host_ and running flows share
  // it, so a strong reference back would tie their lifetimes together.
  QPointer<ShopPage> page_;
};

// Builds the frame that lasts as long as the page: pull indicator above, replaceable content
// below. Then it seeds the remembered account and rule, sets the watches, and builds the first
// body last, when the fields that rebuild uses exist.
ShopPage::ShopPage(ShopPageServices services, ShopPagePorts ports, ShopPageViews views, QWidget* parent)
    : QWidget(parent),
      services_(services),
      ports_(std::move(ports)),
      views_(std::move(views)),
      host_(std::make_shared<Host>(this)) {
  setObjectName(QStringLiteral("shopPage"));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  bodyHost_ = new QWidget;
  bodyHost_->setObjectName(QStringLiteral("shopBody"));
  auto* bodyColumn = new QVBoxLayout(bodyHost_);
  bodyColumn->setContentsMargins(0, 0, 0, 0);
  bodyColumn->setSpacing(0);
  pullIndicator_ = new QWidget;
  pullIndicator_->setObjectName(QStringLiteral("shopPullIndicator"));
  auto* pullRow = new QHBoxLayout(pullIndicator_);
  pullRow->setContentsMargins(space::lg, space::xs, space::lg, space::xs);
  pullRow->setSpacing(space::sm);
  pullRow->addStretch(1);
  pullProgress_ = new QProgressBar;
  pullProgress_->setObjectName(QStringLiteral("shopPullProgress"));
  pullProgress_->setTextVisible(false);
  pullProgress_->setFixedWidth(space::xxxl * 2);
  // The bar counts pull distance up to the threshold. showPull switches this range to the busy
  // state during a refresh and back again for the next pull.
  pullProgress_->setRange(0, PullToRefreshState::kThreshold);
  pullRow->addWidget(pullProgress_, 0, Qt::AlignVCenter);
  pullText_ = roleLabel(QString(), TextRole::labelMedium, QStringLiteral("shopPullText"), true);
  pullText_->setWordWrap(false);
  pullRow->addWidget(pullText_, 0, Qt::AlignVCenter);
  pullRow->addStretch(1);
  pullIndicator_->hide();
  bodyColumn->addWidget(pullIndicator_);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("shopBodyContent"));
  // rebuild empties and refills this inner layout only, so the pull indicator beside it survives
  // each change of body.
  bodyLayout_ = new QVBoxLayout(content);
  bodyLayout_->setContentsMargins(0, 0, 0, 0);
  bodyColumn->addWidget(content, 1);
  scaffold_ = new PageScaffold(localizedMessage(QStringLiteral("Shop"), QStringLiteral("shop")), bodyHost_);
  root->addWidget(scaffold_);
  bar_ = new PageMessageBar(this, services_.clock);
  // One animation serves tab changes and the return of a short swipe. It always ends at offset 0,
  // and stopping it before new start and end values are set keeps two movements from mixing.
  slide_ = new QVariantAnimation(this);
  slide_->setDuration(300);
  QEasingCurve ease(QEasingCurve::BezierSpline);
  ease.addCubicBezierSegment(QPointF(0.25, 0.1), QPointF(0.25, 1.0), QPointF(1.0, 1.0));
  slide_->setEasingCurve(ease);
  connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { followSwipe(value.toInt()); });
  ShopGestureTargets gestureTargets;
  // The gestures ask for the widgets through callbacks because rebuild replaces the list and the
  // stack. A stored pointer would go stale at the first rebuild; these give null while no such
  // widget is shown.
  gestureTargets.list = [this]() -> QScrollArea* { return list_; };
  gestureTargets.pages = [this]() -> QWidget* { return stack_; };
  gestureTargets.currentTab = [this] { return currentTab_; };
  gestureTargets.tabCount = [this] { return stack_ ? stack_->count() : 0; };
  gestureTargets.refresh = [this] { pullRefresh(); };
  gestureTargets.swipeTo = [this](int tab, int fromOffset) { slideTab(tab, fromOffset); };
  gestureTargets.swipeFollow = [this](int offset) { followSwipe(offset); };
  gestureTargets.pullShown = [this](const PullToRefreshState& pull) { showPull(pull); };
  gestures_ = new ShopListGestures(this, std::move(gestureTargets));

  // Remember the rule and the user before any watch can fire. Otherwise the first status card
  // event would log a rule change, and the first data sync would treat the signed-in user as a new
  // one and reset the page.
  if (ports_.purchaseRule) lastRuleText_ = describePurchaseRule(ports_.purchaseRule());
  accountUser_ = ports_.userId ? ports_.userId() : std::nullopt;
  QPointer<ShopPage> guard(this);
  // The port callbacks hold a QPointer, not the bare this, so one that is called after the page
  // has gone finds null and does nothing.
  if (ports_.watchResume) resumeWatch_ = ports_.watchResume([guard] {
      if (guard && guard->shopVisible()) guard->visibleRefresh();
    });
  if (ports_.watchAccount) accountWatch_ = ports_.watchAccount([guard] {
      if (guard && !guard->disposed_) guard->onUserChanged();
    });
  if (ports_.watchStatusCard) cardWatch_ = ports_.watchStatusCard([guard] {
      if (guard) guard->onStatusCardChanged();
    });
  if (services_.intents)
    intentWatch_ = connect(services_.intents, &ShopIntentBus::pendingChanged, this, [this] { onIntentChanged(); });
  if (services_.data) {
    // The subscription brings later changes; the present state is applied by hand just below. In
    // either branch the page has a body when the constructor returns.
    dataWatch_ = services_.data->state.subscribe([guard](const ShopDataState& s) {
      if (guard) guard->syncFromShopData(s);
    });
    syncFromShopData(services_.data->state.value());
  } else {
    rebuild();
  }
  if (services_.state) {
    pageWatch_ = services_.state->currentPageLabelProvider.listen([guard](const PageLabel&, const PageLabel& next) {
      // The listener looks at the new label only. Leaving the shop does nothing here; entering it
      // refreshes first and then looks for an intent, the same order as on the first frame.
      if (!guard || next != PageLabel::shop) return;
      guard->visibleRefresh();
      guard->consumeOnEntry();
    });
  }
}

ShopPage::~ShopPage() {
  // The page's listeners go with it; a flow still running sees mounted() false.
  disposed_ = true;
  // The data subscription is a plain handle, so it has to be given back by hand; the other port
  // watches end when their handles are reset.
  if (services_.data && dataWatch_) services_.data->state.unsubscribe(dataWatch_);
  cardWatch_.reset();
  pageWatch_.reset();
  resumeWatch_.reset();
  accountWatch_.reset();
  disconnect(intentWatch_);
}

bool ShopPage::mounted() const { return !disposed_; }

// Seconds become milliseconds for the bar: 4 gives 4000.
void ShopPage::message(const QString& text, int seconds) {
  bar_->showMessage(text, std::nullopt, std::chrono::milliseconds(seconds * 1000));
}

void ShopPage::hideMessage() { bar_->hideMessage(); }

QCoro::Task<std::optional<QString>> ShopPage::dialog(ShopDialog d) {
  // The money arrived though the plan is not confirmed yet: the paid notice
  // stands in for the pending one.
  if (d.kind == ShopDialogKind::pendingResult && paymentReceived_) {
    // Use the flag up, so the notice replaces one pending dialog and a later, unrelated pending
    // result is shown as it is.
    paymentReceived_ = false;
    d = paidNoticeDialog();
  }
  return showShopDialog(QPointer<QWidget>(this), std::move(d));
}

// The sheet itself comes from the views. Without that hook the flow receives an empty selection
// from a task that has already nothing to wait for.
QCoro::Task<std::optional<SeatSelection>> ShopPage::confirmSheet(CustomPlanQuote quote) {
  if (views_.confirmSheet) return views_.confirmSheet(this, std::move(quote));
  return []() -> QCoro::Task<std::optional<SeatSelection>> { co_return std::nullopt; }();
}

QCoro::Task<std::optional<OrderStatus>> ShopPage::paymentPage(OrderPrepareResult order) {
  // The page and the order are parameters, not captures. Parameters are kept in the coroutine's
  // frame, while captures live in the lambda object, which is gone once this method returns, with
  // the task still waiting.
  auto page = [](QPointer<ShopPage> self, OrderPrepareResult order) -> QCoro::Task<std::optional<OrderStatus>> {
    if (!self || !self->views_.paymentPage) co_return std::nullopt;
    auto paying = self->views_.paymentPage(self.data(), std::move(order));
    std::optional<OrderStatus> status = co_await std::move(paying);
    // Each finished payment page overwrites the flag, so a page closed without a status also
    // clears what an earlier payment left. dialog() reads it when the flow goes on to report a
    // pending result.
    if (self) self->paymentReceived_ = status && status->status == QStringLiteral("payment_received");
    co_return status;
  };
  return page(QPointer<ShopPage>(this), std::move(order));
}

// The host goes along as a shared pointer, so the split page's work can keep it for as long as it
// needs it.
QCoro::Task<> ShopPage::splitPage(qint64 intentId) {
  if (views_.splitPage) return views_.splitPage(this, host_, intentId);
  return []() -> QCoro::Task<> { co_return; }();
}

void ShopPage::showSyncProgress() {
  if (views_.showSyncProgress) views_.showSyncProgress(this);
}

void ShopPage::closeSyncProgress() {
  if (views_.closeSyncProgress) views_.closeSyncProgress(this);
}

std::shared_ptr<ShopFlowHost> ShopPage::flowHost() const { return host_; }

bool ShopPage::shopVisible() const {
  // Inside the shell its current page decides (the stack may show the page
  // a moment after the label changed); alone, the widget's own visibility.
  if (services_.state) return isShopPageVisible(true, true, *services_.state);
  return isVisible();
}

void ShopPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // After the first frame only: a later entry comes through the shell's
  // current page, and a second take would leave the view the first opened.
  if (firstFrameQueued_) return;
  firstFrameQueued_ = true;
  // The timer puts this after the current event, and using the page as its context drops the call
  // if the page is destroyed first. Visibility is asked again because it may have changed in
  // between.
  QTimer::singleShot(0, this, [this] {
    if (!shopVisible()) return;
    visibleRefresh();
    consumeOnEntry();
  });
}

void ShopPage::visibleRefresh() {
  if (ports_.visibleRefresh) ports_.visibleRefresh(host_);
}

void ShopPage::startFlow(std::function<QCoro::Task<>(ShopFlowHost*)> flow) {
  // The coroutine holds the host, so a flow may outlive the page.
  auto run = [](std::shared_ptr<Host> host, std::function<QCoro::Task<>(ShopFlowHost*)> f) -> QCoro::Task<> {
    // The callable is a parameter of this coroutine, so its captures stay alive until the task it
    // returned has ended.
    auto running = f(host.get());
    co_await std::move(running);
  };
  SharedTask<>::start(run(host_, std::move(flow)));
}

// Runs when the account watch fires. The upgrade-only check goes first, while the request is still
// there to be logged with its reason; followAccount would clear it without a word. The plan key
// can change while the user id stays, a case that followAccount does not notice.
void ShopPage::onUserChanged() {
  // An upgrade-only view answers one plan: another plan leaves it.
  if (upgradeOnly_) {
    const std::optional<qint64> user = ports_.userId ? ports_.userId() : std::nullopt;
    const ShopCardView card = ports_.statusCard ? ports_.statusCard() : ShopCardView{};
    if (!user) leaveUpgradeOnly(QStringLiteral("account plan changed (no signed-in user)"));
    else if (card.accountPlanKey != upgradeOnly_->accountPlanKey) leaveUpgradeOnly(QStringLiteral("account plan changed"));
  }
  followAccount();
}

// Drops what belongs to the previous user, and returns at once if the user is the same, so
// handlers may call it as often as they like. It does not rebuild; syncFromShopData and
// onStatusCardChanged do so after it.
void ShopPage::followAccount() {
  const std::optional<qint64> user = ports_.userId ? ports_.userId() : std::nullopt;
  if (user == accountUser_) return;
  appLog(QStringLiteral("[shop] account %1 → %2: the page starts afresh")
             .arg(accountUser_ ? QString::number(*accountUser_) : QStringLiteral("none"),
                  user ? QString::number(*user) : QStringLiteral("none")));
  accountUser_ = user;
  dismissed_.clear();
  // The next catalogue may then suggest a tab again, for the new user's plan type.
  tabChosen_ = false;
  currentTab_ = 0;
  upgradeOnly_.reset();
  suspended_ = false;
  lastShownSeq_.reset();
  lastShown_.clear();
  seatPreview_.reset();
  // The seat probe runs once per account, so the new user gets a probe of their own.
  seatProbeStarted_ = false;
  awaitingSeats_.reset();
  paymentReceived_ = false;
  if (!user) return;
  // Signed in while the shop stands: nothing else would load it.
  QPointer<ShopPage> guard(this);
  // The deferred call lets the handler that noticed the change finish first, with its rebuild,
  // before a refresh or an intent changes the page again.
  QTimer::singleShot(0, this, [guard] {
    if (!guard || !guard->shopVisible()) return;
    guard->visibleRefresh();
    guard->consumeOnEntry();
  });
}

void ShopPage::syncFromShopData(const ShopDataState& state) {
  // Goes first because it may clear the chosen tab, which the code below then fills from the new
  // catalogue. Run later, it would wipe that choice.
  followAccount();
  // Compares content, not arrival: publishing an equal catalogue again keeps the banners the user
  // closed, while a different one brings them back.
  const bool newCatalog = state.catalog && (!catalog_ || !(*catalog_ == *state.catalog));
  if (newCatalog) dismissed_.clear();
  catalog_ = state.catalog;
  upgradeInfo_ = state.upgradeInfo;
  upgradeStatus_ = state.upgradeInfoStatus;
  seats_ = state.seatPriceTable;
  seatsLoading_ = state.seatPriceTableLoading;
  // No catalogue and no error counts as loading even if no load has started, so a fresh page shows
  // progress. With a catalogue both loading and error are off: a failed refresh leaves the tabs
  // standing, and pullRefresh reports the failure on the bar.
  loading_ = !state.catalog && (state.loading || !state.errorMessage);
  error_ = state.catalog ? std::nullopt : state.errorMessage;
  // The suggestion is made once. After that the user's tab, or one set by an intent, survives
  // later catalogues.
  if (catalog_ && !tabChosen_) {
    currentTab_ = suggestedShopTab(catalog_->userSummary.planType);
    tabChosen_ = true;
  }
  synced_ = true;
  rebuild();
  if (awaitingSeats_ && !seatsLoading_) {
    // The waiting tap goes on after this change has reached every reader.
    const qint64 planId = awaitingSeats_->id;
    // Cleared before the retry is queued, so another state change that arrives meanwhile does not
    // start the same purchase twice.
    awaitingSeats_.reset();
    hideMessage();
    QPointer<ShopPage> guard(this);
    QTimer::singleShot(0, this, [guard, planId] {
      if (!guard || guard->disposed_ || !guard->catalog_) return;
      // Only the id was kept: the plan is looked up again, so the purchase uses the current
      // catalogue's data, and a plan that has vanished ends the wait quietly. With loading over,
      // buyPlan does not park it again, even if no seat table came.
      if (const CatalogPlan* plan = guard->catalog_->findPlan(planId)) guard->buyPlan(*plan);
    });
  }
}

// Follows the card and the purchase rule. For an upgrade-only view, a usable card decides whether
// it ends or resumes, while an unusable card merely suspends it, since such a card cannot tell
// whether the targets still hold.
void ShopPage::onStatusCardChanged() {
  if (disposed_) return;
  followAccount();
  const ShopPurchaseRule rule = ports_.purchaseRule ? ports_.purchaseRule() : ShopPurchaseRule{};
  const QString text = describePurchaseRule(rule);
  if (text != lastRuleText_) {
    appLog(QStringLiteral("[shop] purchase rule %1 → %2").arg(lastRuleText_, text));
    lastRuleText_ = text;
  }
  if (upgradeOnly_) {
    const ShopCardView card = ports_.statusCard ? ports_.statusCard() : ShopCardView{};
    // Worked out before the branches, because leaveUpgradeOnly clears the request that this reads.
    const bool offers = cardOffersTargets(card, upgradeOnly_->targets);
    if (card.usable && rule.kind == PaymentConfirmSurface::none) {
      leaveUpgradeOnly(QStringLiteral("purchase rule none"));
    } else if (card.usable && !offers) {
      leaveUpgradeOnly(suspended_ ? QStringLiteral("card came back without these upgrade targets")
                                  : QStringLiteral("card no longer offers these upgrade targets"));
    } else if (card.usable && suspended_) {
      // Resuming needs a usable card, a rule other than none and the same target list. The request
      // was kept during the suspension, so the rebuild below brings the view back.
      suspended_ = false;
      appLog(QStringLiteral("[shop] upgrade-only seq=%1 resumed: the card offers the same targets again")
                 .arg(upgradeOnly_->seq));
    } else if (!card.usable && !suspended_) {
      suspended_ = true;
      appLog(QStringLiteral("[shop] upgrade-only seq=%1 suspended: card unusable → normal shop for now")
                 .arg(upgradeOnly_->seq));
    }
  }
  rebuild();
}

// A change that leaves nothing pending is ignored. While the shop is hidden the intent stays on
// the bus, and consumeOnEntry picks it up when the shop is next entered.
void ShopPage::onIntentChanged() {
  if (disposed_ || !services_.intents || !services_.intents->pending()) return;
  if (!shopVisible()) return;
  if (!takePendingIntent()) leaveUpgradeOnly(QStringLiteral("entry intent dropped"));
}

// Decides what an entry means: a pending intent that can be taken sets the view, and any other
// entry is a normal one that ends an earlier upgrade-only view.
void ShopPage::consumeOnEntry() {
  if (disposed_) return;
  if (services_.intents && services_.intents->pending()) {
    if (!shopVisible()) return;
    if (takePendingIntent()) return;
  }
  leaveUpgradeOnly(QStringLiteral("normal entry"));
}

// Returns true only if an intent was applied. Taking it removes the decision from the bus, so the
// callers treat false as a normal entry.
bool ShopPage::takePendingIntent() {
  const std::optional<qint64> user = ports_.userId ? ports_.userId() : std::nullopt;
  const quint64 generation = ports_.authGeneration ? ports_.authGeneration() : 0;
  if (!user) {
    appLog(QStringLiteral("[shop] entry intent pending without a signed-in user → dropped"));
    // Taken with user id 0 and the result ignored: without a signed-in user there is no one the
    // request could be applied for.
    services_.intents->take(0, generation);
    return false;
  }
  const std::optional<ShopIntentRequest> intent = services_.intents->take(*user, generation);
  if (!intent) return false;
  applyIntent(*intent);
  return true;
}

// Applies the tab first and the upgrade-only part second, so if the targets turn out not to be on
// offer, the normal shop still opens on the tab that was asked for.
void ShopPage::applyIntent(const ShopIntentRequest& intent) {
  if (intent.category) {
    std::optional<int> index = shopTabIndex(*intent.category);
    if (!index) {
      appLog(QStringLiteral("[shop] intent seq=%1 category \"%2\" is not a client tab → open the first tab")
                 .arg(intent.seq)
                 .arg(*intent.category));
      // An unknown category falls back to index 0. An intent without any category skips this block
      // and leaves the current tab alone.
      index = 0;
    }
    // Marks the tab as chosen, or a catalogue arriving after the intent would replace it with its
    // own suggestion.
    tabChosen_ = true;
    currentTab_ = *index;
  }
  appLog(QStringLiteral("[shop] intent seq=%1 applied: category=%2 upgradeOnly=%3")
             .arg(intent.seq)
             .arg(intent.category.value_or(QStringLiteral("null")),
                  intent.upgradeOnlyPlanIds ? idList(*intent.upgradeOnlyPlanIds) : QStringLiteral("null")));
  if (!intent.upgradeOnlyPlanIds) {
    leaveUpgradeOnly(QStringLiteral("normal entry intent seq=%1").arg(intent.seq));
    // Needed although leaveUpgradeOnly rebuilds too: that method returns early when no
    // upgrade-only view was open, and the new tab would then not be shown.
    rebuild();
    return;
  }
  const ShopCardView card = ports_.statusCard ? ports_.statusCard() : ShopCardView{};
  // Stored before the checks below, since leaveUpgradeOnly acts only on a stored request. The
  // account's plan key is kept with it so onUserChanged can tell when the plan has changed.
  upgradeOnly_ = UpgradeOnlyRequest{intent.seq, *intent.upgradeOnlyPlanIds, intent.generation, card.accountPlanKey};
  suspended_ = false;
  // Cards remembered for an earlier request must not stand in for this one while its upgrade info
  // loads.
  lastShownSeq_.reset();
  lastShown_.clear();
  const ShopPurchaseRule rule = ports_.purchaseRule ? ports_.purchaseRule() : ShopPurchaseRule{};
  if (!card.usable) {
    leaveUpgradeOnly(QStringLiteral("card unusable"));
  } else if (rule.kind == PaymentConfirmSurface::none) {
    leaveUpgradeOnly(QStringLiteral("purchase rule none"));
  } else if (cardOffersTargets(card, upgradeOnly_->targets)) {
    // A failure from before would show the support fallback at once, so the failed state is
    // cleared and the upgrade info requested anew.
    if (upgradeStatus_ == UpgradeInfoStatus::failed && services_.data) {
      services_.data->resetUpgradeInfoFailure();
      services_.data->startUpgradeInfoLeg(true);
    }
  } else {
    leaveUpgradeOnly(QStringLiteral("card no longer offers these upgrade targets"));
  }
  rebuild();
}

// The single way out that also logs. It does nothing without a request, so callers need not check
// first. Otherwise it clears the request with all that hangs on it and rebuilds into the normal
// shop.
void ShopPage::leaveUpgradeOnly(const QString& reason) {
  if (!upgradeOnly_) return;
  appLog(QStringLiteral("[shop] leave upgrade-only seq=%1: %2").arg(upgradeOnly_->seq).arg(reason));
  upgradeOnly_.reset();
  lastShownSeq_.reset();
  lastShown_.clear();
  suspended_ = false;
  rebuild();
}

// Last check between the upgrade sheet's answer and the purchase. An empty optional means the
// sheet was opened from the tabs, where no target list was promised. An unusable card does not
// refuse, as it gives no answer about the targets; a usable one has to offer the same list.
bool ShopPage::confirmUpgradeTargetsStillOffered(const std::optional<QList<qint64>>& targets) {
  if (!targets) return true;
  const ShopCardView card = ports_.statusCard ? ports_.statusCard() : ShopCardView{};
  if (!card.usable || cardOffersTargets(card, *targets)) return true;
  appLog(QStringLiteral("[shop] upgrade confirm refused: the card no longer offers %1").arg(idList(*targets)));
  if (mounted())
    message(localizedMessage(QStringLiteral("The account status just changed; choose the plan again."),
                             QStringLiteral("shopTargetsChanged")),
            4);
  return false;
}

void ShopPage::switchShopTab(const QString& key) {
  const std::optional<int> index = shopTabIndex(key);
  if (!index || *index == currentTab_) return;
  // Without the tabbed shop the choice waits for it.
  if (!tabBar_) {
    // buildTabs reads this index when it next creates the bar.
    currentTab_ = *index;
    return;
  }
  slideTab(*index, 0);
}

// Takes a tab tap (offset 0) or the end of a swipe (the offset the page was dragged to). The
// change itself goes through the tab bar, whose currentChanged handler shows the page and starts
// the slide.
void ShopPage::slideTab(int index, int fromOffset) {
  if (!tabBar_) return;
  if (index == currentTab_) {
    // A short swipe: the page slides back.
    slide_->stop();
    // At offset 0 the page is already in place, so there is nothing to animate.
    if (fromOffset == 0) return;
    slide_->setStartValue(fromOffset);
    slide_->setEndValue(0);
    slide_->start();
    return;
  }
  // Must be set before setCurrentIndex, because the bar's signal runs the handler within that call
  // and reads the offset there.
  swipeOffset_ = fromOffset;
  tabBar_->setCurrentIndex(index);
}

// Used by the finger during a swipe and by the animation afterwards. Only x moves; y stays where
// the layout put it. During loading, error or upgrade-only there is no stack and the call is
// ignored.
void ShopPage::followSwipe(int offset) {
  if (!stack_ || !stack_->currentWidget()) return;
  QWidget* page = stack_->currentWidget();
  page->move(offset, page->y());
}

void ShopPage::pullRefresh() {
  ShopData* data = services_.data;
  if (!data) {
    // No task will run to end the gesture's refresh, so it is ended here.
    gestures_->refreshFinished();
    return;
  }
  auto wait = [](QPointer<ShopPage> self, ShopData* data) -> QCoro::Task<> {
    SharedTask<std::optional<ShopCatalog>> refreshing = data->refresh(true);
    const std::optional<ShopCatalog> catalog = co_await refreshing.wait();
    // The page may have gone while the refresh ran; nothing of it is touched after that.
    if (!self || self->disposed_) co_return;
    self->gestures_->refreshFinished();
    // The page keeps the last catalogue; the failure shows on the bar.
    if (!catalog && self->catalog_) {
      // Reached only while a catalogue is on show. Without one, the error body carries the text
      // and a bar message would repeat it.
      const std::optional<QString> error = data->state.value().errorMessage;
      self->message(error.value_or(localizedMessage(QStringLiteral("Could not refresh the shop"),
                                                    QStringLiteral("shopRefreshFailed"))));
    }
  };
  SharedTask<>::start(wait(QPointer<ShopPage>(this), data));
}

// Draws one of three states: hidden at rest, busy while refreshing, and a filling bar during the
// pull, with a text that changes once letting go would refresh.
void ShopPage::showPull(const PullToRefreshState& pull) {
  if (!pull.pulling() && !pull.refreshing()) {
    pullIndicator_->hide();
    return;
  }
  if (pull.refreshing()) {
    pullProgress_->setRange(0, 0);
    pullText_->setText(localizedMessage(QStringLiteral("Refreshing..."), QStringLiteral("shopPullRefreshing")));
  } else {
    // The range is set on each pull because a refresh before it left the bar busy.
    pullProgress_->setRange(0, PullToRefreshState::kThreshold);
    // Pulling beyond the threshold keeps the bar full; QProgressBar ignores a value outside its
    // range, so the distance is capped first.
    pullProgress_->setValue(std::min(pull.distance(), PullToRefreshState::kThreshold));
    pullText_->setText(pull.armed()
                           ? localizedMessage(QStringLiteral("Release to refresh"), QStringLiteral("shopPullRelease"))
                           : localizedMessage(QStringLiteral("Pull down to refresh"), QStringLiteral("shopPullHint")));
  }
  pullIndicator_->show();
}

void ShopPage::dismissBanner(const QString& key) {
  // The key stays until a different catalogue or another account arrives, and shopBanners receives
  // the set at each rebuild.
  dismissed_.insert(key);
  rebuild();
}

namespace {

// A comparison link opens as the status card's pages do: on the service's
// web host, over https, one of its pages.
QCoro::Task<> openComparisonLink(QPointer<ShopPage> page, std::function<QCoro::Task<std::optional<QString>>()> webHost,
                                 std::function<void(QString)> open, QString url) {
  // Empty until the port has answered. Without a port, or after an exception, it stays empty and
  // the link is refused below.
  std::optional<QString> host;
  if (webHost) {
    // The failure is caught here because the caller does not await this task, so nobody else would
    // see it.
    try {
      auto asking = webHost();
      host = co_await std::move(asking);
    } catch (...) {
      appLog(QStringLiteral("[shop] comparison link: web host unknown: ") + describeException(std::current_exception()),
             LogLevel::warning);
    }
  }
  if (!page) co_return;
  // The link is judged against the host fetched for this tap, and an unknown host refuses it just
  // as a foreign one does.
  if (!host || !isServiceWebLink(url, *host)) {
    appLog(QStringLiteral("[shop] comparison link refused: not a page of the service's web host"));
    co_return;
  }
  if (open) open(url);
}

}  // namespace

// The form of the address is checked first, so an unsuitable one is refused without asking for the
// web host. The rest needs a wait and goes on in openComparisonLink.
void ShopPage::openBannerLink(const QString& url) {
  if (!isOpenableServiceUrl(url)) {
    appLog(QStringLiteral("[shop] comparison link refused: not an http(s) address"));
    return;
  }
  // The ports are copied into the coroutine, so they remain usable if the page goes during the
  // wait. QCoro starts a task when it is called, which is why nothing awaits this one.
  auto opening = openComparisonLink(QPointer<ShopPage>(this), ports_.webHost, ports_.openExternal, url);
  Q_UNUSED(opening);
}

void ShopPage::openSplitOrder(qint64 intentId) {
  auto open = views_.splitPage;
  // Ignores ids that are zero or negative, and does nothing without a split page to open.
  if (!open || intentId <= 0) return;
  QPointer<ShopPage> page = this;
  std::shared_ptr<ShopFlowHost> host = host_;
  startFlow([open, page, host, intentId](ShopFlowHost*) { return open(page, host, intentId); });
}

// --- building ---

void ShopPage::rebuild() {
  // rebuild always replaces the whole body from the present fields and ports, so handlers change
  // state first and call it last.
  if (disposed_) return;
  const ShopCardView card = ports_.statusCard ? ports_.statusCard() : ShopCardView{};
  const quint64 generation = ports_.authGeneration ? ports_.authGeneration() : 0;
  // The request also has to belong to the current sign-in: after a new one the generations differ
  // and the normal shop is shown, even before the request itself is cleared.
  const bool upgradeActive = upgradeOnly_ && upgradeOnly_->generation == generation && !suspended_;
  body_ = selectShopBody({loading_, error_, upgradeActive, card.usable});
  const ShopPurchaseRule rule = ports_.purchaseRule ? ports_.purchaseRule() : ShopPurchaseRule{};
  tabs_ = catalog_ ? shopTabDescriptors(*catalog_, rule.kind, seats_, seatPreview_.has_value())
                   : QList<ShopTabDescriptor>{};

  // Batches of cards still queued for the old body compare this number and give up.
  ++buildGeneration_;
  // The widgets behind these pointers are about to be deleted. Null tells the gesture callbacks,
  // slideTab and followSwipe that there is nothing to move.
  tabBar_ = nullptr;
  stack_ = nullptr;
  list_ = nullptr;
  if (slide_) slide_->stop();
  // Has to happen before the old body is removed: the cards are still children of its tabs and
  // would be deleted with them.
  shelveCards();
  // Deletion is deferred because rebuild can be called from a button inside the body it removes,
  // such as the one showing all plans, whose click handler is still running. Hiding makes the old
  // body vanish at once. The layout item does not own its widget and is deleted separately.
  while (QLayoutItem* item = bodyLayout_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  QWidget* content = nullptr;
  switch (body_) {
    case ShopBody::loading: content = progressIndicator(); break;
    case ShopBody::error: content = buildError(); break;
    case ShopBody::upgradeOnly: content = buildUpgradeOnly(); break;
    case ShopBody::tabs: content = buildTabs(); break;
  }
  // buildTabs puts its area into the layout itself; the other builders leave that to this line.
  if (bodyLayout_->indexOf(content) < 0) bodyLayout_->addWidget(content);
  // Cards of plans the catalogue no longer holds go; the others wait for
  // their tab's first show.
  QSet<qint64> offered;
  for (const ShopTabDescriptor& tab : tabs_)
    for (const CatalogPlan& plan : tab.plans) offered.insert(plan.id);
  for (auto it = heldCards_.begin(); it != heldCards_.end();) {
    // A card stays if its plan is still offered, or if it has already been taken off the shelf
    // into the new body. Shelved cards of dropped plans are deleted here, and entries whose card
    // died elsewhere are erased as well.
    if (it->card && (offered.contains(it.key()) || it->card->parentWidget() != cardShelf_)) {
      ++it;
      continue;
    }
    delete it->card.data();
    it = heldCards_.erase(it);
  }
}

// Moves the kept plan cards onto a hidden widget owned by the page, so they outlive the body being
// replaced and can be shown again without being built anew. Entries whose card no longer exists
// are dropped on the way.
void ShopPage::shelveCards() {
  if (!cardShelf_) {
    cardShelf_ = new QWidget(this);
    cardShelf_->setObjectName(QStringLiteral("planCardShelf"));
    cardShelf_->hide();
  }
  for (auto it = heldCards_.begin(); it != heldCards_.end();) {
    if (!it->card) {
      it = heldCards_.erase(it);
      continue;
    }
    it->card->setParent(cardShelf_);
    ++it;
  }
}

// Hands out a shelved card only if plan, actions and upgrade target are all unchanged, since the
// card's callbacks captured copies of them. A card already in use, as when a plan appears in two
// tabs, gives null and is left alone.
PlanCard* ShopPage::takeHeldCard(const CatalogPlan& plan, int actions, const std::optional<UpgradePlan>& target) {
  auto it = heldCards_.find(plan.id);
  if (it == heldCards_.end() || !it->card || it->card->parentWidget() != cardShelf_) return nullptr;
  if (it->card->plan() == plan && it->actions == actions && it->target == target) return it->card;
  // An outdated card is removed with its entry, so planCard can store the replacement under the
  // same id.
  delete it->card.data();
  heldCards_.erase(it);
  return nullptr;
}

// The tabs get the full header. The error and upgrade-only bodies ask for the purchase rule notice
// alone.
void ShopPage::addHeader(QVBoxLayout* column, bool full) {
  const ShopPurchaseRule rule = ports_.purchaseRule ? ports_.purchaseRule() : ShopPurchaseRule{};
  QPointer<ShopPage> guard(this);
  if (QWidget* notice = purchaseRuleNotice(rule.kind, [guard] {
        if (!guard) return;
        // The rule is read again on the tap, as it may have changed since the notice was built;
        // the path opened is the current one too.
        const ShopPurchaseRule now = guard->ports_.purchaseRule ? guard->ports_.purchaseRule() : ShopPurchaseRule{};
        if (now.kind == PaymentConfirmSurface::web) {
          appLog(QStringLiteral("[shop] purchase rule web → open %1").arg(now.webPath));
          if (guard->ports_.openPurchaseWeb) guard->ports_.openPurchaseWeb(now.webPath);
        } else {
          appLog(QStringLiteral("[shop] web-purchase notice clicked but the rule is %1 now → ignored")
                     .arg(describePurchaseRule(now)));
        }
      }))
    column->addWidget(notice);
  if (!full) return;
  if (services_.purchases) column->addWidget(new PendingOrderBanner(*services_.purchases, [guard](qint64 id, bool manual) {
    if (!guard) return;
    // The split order and the blocked one both open on the split page.
    Q_UNUSED(manual);
    guard->openSplitOrder(id);
  }));
  // The summary and the banners read the catalogue, so without one the header ends here.
  if (!catalog_) return;
  column->addWidget(accountSummaryCard(catalog_->userSummary));
  if (QWidget* levels = levelDisplayCard(catalog_->marketing.levelDisplay)) column->addWidget(levels);
  for (const ShopBanner& banner : shopBanners(upgradeInfo_, catalog_, rule.kind, dismissed_)) {
    // The callbacks outlive this loop, so they take copies of the two strings and not a reference
    // to the banner.
    const QString url = banner.compareUrl;
    const QString key = banner.key;
    column->addWidget(statusBanner(
        banner,
        [guard, url] {
          if (guard) guard->openBannerLink(url);
        },
        [guard, key] {
          // Dismissing rebuilds the page and removes this very banner, so it waits until the click
          // has been handled.
          if (guard) QTimer::singleShot(0, guard, [guard, key] {
              if (guard) guard->dismissBanner(key);
            });
        }));
  }
}

QWidget* ShopPage::buildError() {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("shopErrorView"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(space::xxl, space::xxl, space::xxl, space::xxl);
  column->setSpacing(space::md);
  column->addStretch(1);
  addHeader(column, false);
  const ColorScheme& scheme = Theme::current().scheme();
  auto* icon = plainLabel();
  icon->setPixmap(iconPixmap(IconName::warning, scheme.error, space::xxxl * 2, devicePixelRatioF()));
  column->addWidget(icon, 0, Qt::AlignHCenter);
  QLabel* title = roleLabel(localizedMessage(QStringLiteral("The shop cannot be loaded right now"),
                                             QStringLiteral("shopLoadFailedTitle")),
                            TextRole::titleLarge, QStringLiteral("shopErrorTitle"));
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  QLabel* text = roleLabel(error_.value_or(QString()), TextRole::bodyMedium, QStringLiteral("shopErrorText"));
  text->setAlignment(Qt::AlignCenter);
  column->addWidget(text);
  // The rule picks the hint: with no way to buy, the text must not point to the website.
  const ShopPurchaseRule rule = ports_.purchaseRule ? ports_.purchaseRule() : ShopPurchaseRule{};
  QLabel* hint = roleLabel(
      rule.kind == PaymentConfirmSurface::none
          ? localizedMessage(QStringLiteral("If the home page shows \"Connected\", switch to another line or disconnect "
                                            "first, then click \"Retry\"."),
                             QStringLiteral("shopLoadFailedHint"))
          : localizedMessage(QStringLiteral("You can also buy on the website. If the home page shows \"Connected\", "
                                            "switch to another line or disconnect first, then click \"Retry\"."),
                             QStringLiteral("shopLoadFailedHintSite")),
      TextRole::bodySmall, QStringLiteral("shopErrorHint"), true);
  hint->setAlignment(Qt::AlignCenter);
  column->addWidget(hint);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  ShopData* data = services_.data;
  buttons->addWidget(filledButton(localizedMessage(QStringLiteral("Retry"), QStringLiteral("shopRetry")),
                                  QStringLiteral("shopRetry"), [data] {
                                    // The returned task is not read. The page follows the load
                                    // through its data subscription, which replaces this view when
                                    // the state changes.
                                    if (data) SharedTask<std::optional<ShopCatalog>> r = data->refresh(true);
                                  }));
  // The button is offered under the in-app rule only, but the handler covers all three kinds
  // because the rule can change while the view stands.
  if (rule.kind == PaymentConfirmSurface::inApp) {
    QPointer<ShopPage> guard(this);
    buttons->addWidget(outlinedButton(
        localizedMessage(QStringLiteral("Open the website"), QStringLiteral("shopOpenSite")), QStringLiteral("shopOpenSite"),
        [guard] {
          if (!guard) return;
          const ShopPurchaseRule now = guard->ports_.purchaseRule ? guard->ports_.purchaseRule() : ShopPurchaseRule{};
          switch (now.kind) {
            case PaymentConfirmSurface::inApp:
              if (guard->ports_.openUserCenter) guard->ports_.openUserCenter();
              break;
            case PaymentConfirmSurface::web:
              appLog(QStringLiteral("[shop] purchase rule web → open %1").arg(now.webPath));
              if (guard->ports_.openPurchaseWeb) guard->ports_.openPurchaseWeb(now.webPath);
              break;
            case PaymentConfirmSurface::none:
              appLog(QStringLiteral("[shop] error-page open-site clicked while the rule is none → ignored"));
              break;
          }
        }));
  }
  buttons->addStretch(1);
  column->addLayout(buttons);
  column->addStretch(1);
  return scrolling(box);
}

QWidget* ShopPage::buildTabs() {
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("shopTabs"));
  // In place before it fills: under the theme's style sheet a finished tree
  // moved into the page is styled again widget by widget.
  QScrollArea* area = scrolling(content);
  bodyLayout_->addWidget(area);
  QVBoxLayout* column = listColumn(content);
  addHeader(column, true);
  tabBar_ = new QTabBar;
  tabBar_->setObjectName(QStringLiteral("shopTabBar"));
  tabBar_->setExpanding(true);
  tabBar_->setDrawBase(false);
  // Pinned over the list, it hides what scrolls under it.
  tabBar_->setAutoFillBackground(true);
  QPalette palette = tabBar_->palette();
  palette.setColor(QPalette::Window, Theme::current().scheme().surface);
  tabBar_->setPalette(palette);
  stack_ = new QStackedWidget;
  stack_->setObjectName(QStringLiteral("shopTabStack"));
  // Each tab's page is built when it is first shown: a new catalogue
  // rebuilds one tab, not three.
  for (const ShopTabDescriptor& tab : tabs_) {
    // The stack gets one empty slot per tab in the same order as the bar, so an index means the
    // same in both and in tabs_.
    tabBar_->addTab(tab.label);
    auto* slot = new QWidget;
    auto* slotLayout = new QVBoxLayout(slot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(slot);
  }
  // Done before the signal is connected; otherwise choosing the first tab would start a slide
  // while the page is being built.
  tabBar_->setCurrentIndex(currentTab_);
  showTab(currentTab_);
  connect(tabBar_, &QTabBar::currentChanged, this, [this](int index) {
    if (index < 0) return;
    // The new page comes in from the side of its tab, from where a swipe
    // left it.
    const int direction = index > currentTab_ ? 1 : -1;
    // In a stack 400 wide, a tap on a later tab starts the page at 400. After a swipe that dragged
    // the old page to -120 it starts at 400 - 120 = 280. Going back with an offset of 120 gives
    // -400 + 120 = -280. The direction is taken above, before currentTab_ changes.
    const int from = direction * (stack_ ? stack_->width() : 0) + swipeOffset_;
    // Used up here, so the next tap on a tab starts from the full width.
    swipeOffset_ = 0;
    currentTab_ = index;
    showTab(index);
    slide_->stop();
    slide_->setStartValue(from);
    slide_->setEndValue(0);
    slide_->start();
    // Comes last: the probe can end in a rebuild, which clears the stack that the lines above work
    // with.
    if (index == 2) probeSeatUpgrade();
  });
  // The bar stands over the list at its placeholder's place.
  auto* barPlace = new QWidget;
  barPlace->setObjectName(QStringLiteral("shopTabBarPlace"));
  barPlace->setFixedHeight(tabBar_->sizeHint().height());
  column->addWidget(barPlace);
  column->addWidget(stack_);
  column->addStretch(1);
  // Waits for the next turn of the loop, because a probe that ended at once would call rebuild in
  // the middle of this build.
  if (currentTab_ == 2) QTimer::singleShot(0, this, [this] { probeSeatUpgrade(); });
  new PinnedBar(tabBar_, barPlace, area);
  list_ = area;
  return area;
}

// The index must fit both the stack and tabs_. An empty slot layout means the tab has not been
// built; buildTabPage fills it, so each page is built once per rebuild.
void ShopPage::showTab(int index) {
  if (!stack_ || index < 0 || index >= stack_->count() || index >= tabs_.size()) return;
  QWidget* slot = stack_->widget(index);
  if (slot->layout()->count() == 0) buildTabPage(tabs_[index], slot);
  stack_->setCurrentIndex(index);
}

QWidget* ShopPage::buildTabPage(const ShopTabDescriptor& tab, QWidget* slot) {
  // Parented first, as the cards after it: nothing built is moved in later.
  auto* page = new QWidget(slot);
  slot->layout()->addWidget(page);
  page->setObjectName(QStringLiteral("shopTab-") + tab.key);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, space::sm, 0, 0);
  column->setSpacing(space::md);
  const ShopPurchaseRule rule = ports_.purchaseRule ? ports_.purchaseRule() : ShopPurchaseRule{};
  const bool canBuy = rule.kind != PaymentConfirmSurface::none;
  QPointer<ShopPage> guard(this);
  // Counts what stands above the plans. The empty notice appears only if there are neither such
  // items nor plans.
  int heads = 0;
  if (tab.key == QStringLiteral("personal") && !tab.plans.isEmpty() && canBuy) {
    QLabel* note = roleLabel(localizedMessage(QStringLiteral("Renewing the same plan before it expires adds the remaining "
                                                             "time on top."),
                                              QStringLiteral("shopRenewalNote")),
                             TextRole::bodySmall, QStringLiteral("renewalNote"), true);
    column->addWidget(note);
    ++heads;
  }
  if (tab.key == QStringLiteral("enterprise_custom")) {
    // The preview comes from probeSeatUpgrade, whose rebuild brings this entry in when the answer
    // arrives.
    if (canBuy && seatPreview_ && views_.seatUpgradeEntry) {
      const SeatUpgradePreview preview = *seatPreview_;
      if (QWidget* entry = views_.seatUpgradeEntry(page, preview, [guard, preview] {
            if (guard && guard->views_.openSeatUpgrade)
              guard->views_.openSeatUpgrade(guard, guard->flowHost(), preview);
          })) {
        column->addWidget(entry);
        ++heads;
      }
    }
    if (customPlanTableOpen(seats_) && views_.customPlanEntry) {
      const bool es = catalog_ && catalog_->userSummary.planType == QStringLiteral("ES");
      // Left empty when the rule allows no purchase: the entry is still created, but gets no
      // action for a tap.
      std::function<void()> tap;
      if (canBuy) tap = [guard] {
          if (guard && guard->views_.openCustomPlan) guard->views_.openCustomPlan(guard, guard->flowHost());
        };
      if (QWidget* entry = views_.customPlanEntry(page, *seats_, es, tap)) {
        column->addWidget(entry);
        ++heads;
      }
    }
  }
  const PlanCardActions actions = canBuy ? PlanCardActions::all : PlanCardActions::none;
  // The first frame builds the cards a window shows at once; the others
  // follow a few per turn of the loop, each before the more-plans section.
  const QList<CatalogPlan> later = tab.plans.mid(kFirstFrameCards);
  for (const CatalogPlan& plan : tab.plans.first(std::min<qsizetype>(tab.plans.size(), kFirstFrameCards)))
    column->addWidget(planCard(plan, actions, page));
  // The position is read now, after the first cards and before the section below is added, so it
  // marks the place where the later cards belong.
  if (!later.isEmpty()) addLaterCards(page, column->count(), later, actions, buildGeneration_);
  if (heads == 0 && tab.plans.isEmpty()) {
    auto* empty = new QWidget;
    empty->setObjectName(QStringLiteral("noPlans"));
    auto* emptyColumn = new QVBoxLayout(empty);
    auto* icon = plainLabel();
    icon->setPixmap(iconPixmap(IconName::cart, Theme::current().scheme().outline, space::xxxl * 2, devicePixelRatioF()));
    emptyColumn->addWidget(icon, 0, Qt::AlignHCenter);
    QLabel* text = roleLabel(localizedMessage(QStringLiteral("No plans yet"), QStringLiteral("shopNoPlans")),
                             TextRole::bodyMedium, QStringLiteral("noPlansText"), true);
    text->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(text);
    column->addWidget(empty);
  }
  column->addWidget(new MorePlansSection(QStringLiteral("more-plans-") + tab.key, morePlansEntries(tabs_, tab.key),
                                         [guard](const QString& key) {
                                           if (guard) guard->switchShopTab(key);
                                         }));
  column->addStretch(1);
  return page;
}

// Reuses a shelved card if nothing about it changed, else builds one. Both are called from the
// first frame and from the later batches, so the same rules hold for each card in the tabs.
PlanCard* ShopPage::planCard(const CatalogPlan& plan, PlanCardActions actions, QWidget* page) {
  QPointer<ShopPage> guard(this);
  std::optional<UpgradePlan> target;
  // The target is copied, because the pointer leads into upgradeInfo_, which the next data sync
  // replaces.
  if (upgradeInfo_)
    if (const UpgradePlan* found = upgradeInfo_->findByShopId(plan.id)) target = *found;
  std::function<void()> upgrade;
  // A plan without an upgrade target gets an empty callback. From the tabs the sheet is opened
  // without a target list, so no check against the card follows.
  if (target)
    upgrade = [guard, plan, t = *target] {
      if (guard) guard->openUpgradeSheet(plan, t, std::nullopt);
    };
  if (PlanCard* held = takeHeldCard(plan, int(actions), target)) {
    held->setParent(page);
    held->show();
    return held;
  }
  auto* card = new PlanCard(
      plan, actions,
      [guard, plan] {
        if (guard) guard->buyPlan(plan);
      },
      target, upgrade, page);
  // One card per plan id is kept for reuse. If the plan is already held by another tab, this
  // second card belongs to its page alone and goes with it.
  if (!heldCards_.contains(plan.id)) heldCards_.insert(plan.id, HeldCard{card, int(actions), target});
  return card;
}

void ShopPage::addLaterCards(QWidget* page, int at, QList<CatalogPlan> plans, PlanCardActions actions,
                             quint64 generation) {
  QPointer<ShopPage> guard(this);
  QPointer<QWidget> target(page);
  // The page is the timer's context, so a deleted page cancels its batch.
  QTimer::singleShot(0, page, [guard, target, at, plans = std::move(plans), actions, generation]() mutable {
    // After a rebuild the old page lives on until its deferred deletion. Without this check its
    // batch would pull kept cards off the shelf into a page that is about to go.
    if (!guard || !target || guard->buildGeneration_ != generation) return;
    auto* column = qobject_cast<QVBoxLayout*>(target->layout());
    if (!column) return;
    const qsizetype n = std::min<qsizetype>(plans.size(), kLaterCardsPerTurn);
    for (qsizetype i = 0; i < n; ++i) {
      PlanCard* card = guard->planCard(plans.at(i), actions, target);
      // With position 5 and two cards per turn, the first turn fills 5 and 6 and the next begins
      // at 7, so the plans keep their order.
      column->insertWidget(at + int(i), card);
      card->show();
    }
    plans.remove(0, n);
    if (!plans.isEmpty()) guard->addLaterCards(target, at + int(n), std::move(plans), actions, generation);
  });
}

// Needs a stored request, which rebuild ensures by choosing this body only while one is active. It
// shows the targets' cards, a waiting state, or a fallback that leads to support.
QWidget* ShopPage::buildUpgradeOnly() {
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("upgradeOnlyView"));
  QVBoxLayout* column = listColumn(content);
  addHeader(column, false);
  const ColorScheme& scheme = Theme::current().scheme();
  QPointer<ShopPage> guard(this);

  auto* header = new SharedCard(nullptr);
  header->setObjectName(QStringLiteral("upgradeOnlyHeader"));
  header->column()->setContentsMargins(space::lg, space::md, space::md, space::md);
  header->column()->addWidget(roleLabel(localizedMessage(QStringLiteral("Upgrades only"), QStringLiteral("shopUpgradeOnlyTitle")),
                                        TextRole::titleMedium));
  auto* row = new QHBoxLayout;
  row->addWidget(roleLabel(localizedMessage(QStringLiteral("These are the upgrades you can make in the client now."),
                                            QStringLiteral("shopUpgradeOnlyText")),
                           TextRole::bodySmall, {}, true),
                 1);
  row->addWidget(textButton(localizedMessage(QStringLiteral("All plans ›"), QStringLiteral("shopShowAllPlans")),
                            QStringLiteral("showAllPlans"), [guard] {
                              if (guard) guard->leaveUpgradeOnly(QStringLiteral("user tapped show all plans"));
                            }));
  header->column()->addLayout(row);
  column->addWidget(header);

  const ShopPurchaseRule rule = ports_.purchaseRule ? ports_.purchaseRule() : ShopPurchaseRule{};
  const PlanCardActions actions =
      rule.kind == PaymentConfirmSurface::none ? PlanCardActions::none : PlanCardActions::upgradeOnly;
  // Copied out, as the card callbacks keep the list for the check before payment, when the request
  // may have been replaced or cleared.
  const QList<qint64> targets = upgradeOnly_->targets;
  const qint64 seq = upgradeOnly_->seq;
  const bool waiting = !upgradeInfo_ || upgradeStatus_ == UpgradeInfoStatus::inFlight ||
                       upgradeStatus_ == UpgradeInfoStatus::notStarted;
  QList<std::pair<CatalogPlan, UpgradePlan>> pairs;
  if (!waiting && catalog_ && upgradeInfo_) {
    // Follows the order of the request and leaves out an id missing from either source: for 7 and
    // 9, with 9 absent from the upgrade info, only 7 gets a card.
    for (qint64 id : targets) {
      const CatalogPlan* plan = catalog_->findPlan(id);
      const UpgradePlan* up = upgradeInfo_->findByShopId(id);
      if (plan && up) pairs.append({*plan, *up});
    }
  }
  auto addCards = [&](const QList<std::pair<CatalogPlan, UpgradePlan>>& list, bool enabled) {
    for (const auto& [plan, up] : list) {
      // The buy callback is empty since these cards offer an upgrade only. They are new at each
      // rebuild and do not go through the shelf.
      auto* card = new PlanCard(plan, actions, {}, up, [guard, plan = plan, up = up, targets] {
        if (guard) guard->openUpgradeSheet(plan, up, targets);
      });
      card->setUpgradeEnabled(enabled);
      column->addWidget(card);
    }
  };
  if (waiting) {
    // While the upgrade info reloads, the cards last shown stay visible but cannot be used,
    // instead of giving way to a progress bar. The sequence number keeps cards of an earlier
    // request out.
    if (lastShownSeq_ == seq && !lastShown_.isEmpty()) {
      addCards(lastShown_, false);
    } else {
      column->addWidget(progressIndicator());
    }
  } else if (upgradeStatus_ == UpgradeInfoStatus::failed || pairs.isEmpty()) {
    auto* box = new SharedCard(nullptr);
    box->setObjectName(QStringLiteral("upgradeOnlyFallback"));
    box->column()->setContentsMargins(space::lg, space::lg, space::lg, space::lg);
    auto* icon = plainLabel();
    icon->setPixmap(iconPixmap(IconName::help, scheme.primary, space::xxxl, devicePixelRatioF()));
    box->column()->addWidget(icon, 0, Qt::AlignHCenter);
    QLabel* text = roleLabel(localizedMessage(QStringLiteral("No upgrade can be made in the client right now; please "
                                                             "contact online support."),
                                              QStringLiteral("shopUpgradeOnlyEmpty")),
                             TextRole::bodyMedium);
    text->setAlignment(Qt::AlignCenter);
    box->column()->addWidget(text);
    box->column()->addWidget(
        tonalButton(localizedMessage(QStringLiteral("Contact support"), QStringLiteral("shopContactSupport")),
                    QStringLiteral("upgradeOnlySupport"),
                    [guard] {
                      appLog(QStringLiteral("[shop] upgrade-only fallback → open customer service"));
                      if (guard && guard->ports_.openChat) guard->ports_.openChat();
                    }),
        0, Qt::AlignHCenter);
    column->addWidget(box);
  } else {
    // Only a complete result is remembered; the waiting and fallback branches leave the last good
    // cards as they are.
    lastShownSeq_ = seq;
    lastShown_ = pairs;
    addCards(pairs, true);
  }
  column->addStretch(1);
  QScrollArea* area = scrolling(content);
  list_ = area;
  return area;
}

// Asks once per account whether a seat upgrade can be previewed, and rebuilds when there is one.
// It runs when the tab at index 2 is opened or built.
void ShopPage::probeSeatUpgrade() {
  if (seatProbeStarted_ || !catalog_ || catalog_->userSummary.planType != QStringLiteral("ES") || !services_.flows)
    return;
  // Set before the start, because the rebuild that follows an answer comes back here through
  // buildTabs and would otherwise probe again without end. A probe without a result is not
  // repeated until the account changes.
  seatProbeStarted_ = true;
  const quint64 generation = ports_.authGeneration ? ports_.authGeneration() : 0;
  auto probe = [](QPointer<ShopPage> self, ShopFlows* flows, quint64 generation) -> QCoro::Task<> {
    auto previewing = flows->previewUpgrade(0);
    const std::optional<SeatUpgradePreview> preview = co_await std::move(previewing);
    if (!self || self->disposed_) co_return;
    // An answer that belongs to an earlier sign-in is dropped, so it cannot appear under another
    // account.
    const quint64 now = self->ports_.authGeneration ? self->ports_.authGeneration() : 0;
    if (now != generation || !preview) co_return;
    self->seatPreview_ = preview;
    self->rebuild();
  };
  SharedTask<>::start(probe(QPointer<ShopPage>(this), services_.flows, generation));
}

// --- the purchase road ---

bool ShopPage::waitForSeatTable(const CatalogPlan& plan) {
  // Before the seat table is known an enterprise plan's road is not: the
  // seat page's price, not the catalogue's, may be the one to pay.
  if (!isEnterpriseClassCode(plan.planType) || seats_ || !seatsLoading_) return false;
  appLog(QStringLiteral("[shop] plan %1 waits for the seat table").arg(plan.id));
  // One plan waits at a time: a tap on another one takes its place. syncFromShopData picks it up
  // when the table has stopped loading and hides the message then.
  awaitingSeats_ = plan;
  message(localizedMessage(QStringLiteral("Loading the team plan prices…"), QStringLiteral("shopSeatTableLoading")), 10);
  return true;
}

// Entry of each purchase tap. It may park the plan until the seat table is known, hand it to the
// seat page, or start the ordinary road. While an earlier road is still in its advice or confirm
// step, the tap is ignored.
void ShopPage::buyPlan(const CatalogPlan& plan) {
  if (roadRunning_ || waitForSeatTable(plan)) return;
  // An enterprise member whose seat table names the plan goes to the seat page.
  if (isEnterpriseClassCode(plan.planType) && seats_ && seats_->replicaShopIds.contains(plan.id) &&
      views_.openEnterprisePlan) {
    views_.openEnterprisePlan(this, host_, plan.id);
    return;
  }
  if (!services_.flows) return;
  SharedTask<>::start(buyRoad(QPointer<ShopPage>(this), host_, plan));
}

// Leads from advice through the confirm sheet to one of three payments. The plan is held by value,
// since the advice may swap it and the card it came from may be rebuilt during the waits.
QCoro::Task<> ShopPage::buyRoad(QPointer<ShopPage> self, std::shared_ptr<Host> host, CatalogPlan plan) {
  if (!self || self->roadRunning_) co_return;
  self->roadRunning_ = true;
  // Its destructor clears the flag on every way out, early returns and exceptions included. It
  // holds a guarded pointer because the page may be gone by then.
  struct Release {
    QPointer<ShopPage> page;
    ~Release() {
      if (page) page->roadRunning_ = false;
    }
  } release{self};
  // Copied while the page is known to exist: the payment steps at the end use this pointer and the
  // host, and no longer touch the page.
  ShopFlows* flows = self->services_.flows;
  auto advising = flows->adviseBeforeBuying(host.get(), plan.id);
  const std::optional<qint64> chosen = co_await std::move(advising);
  if (!self || !chosen) co_return;
  if (*chosen != plan.id) {
    // The advice returns an id, which is looked up in the catalogue as it stands now. If the plan
    // is no longer there, the purchase ends without a payment.
    const CatalogPlan* other = self->catalog_ ? self->catalog_->findPlan(*chosen) : nullptr;
    if (!other) co_return;
    plan = *other;
  }
  // Read after the advice, so the sheet starts from the latest balance. Without a catalogue the
  // balance is 0 and paying with it is not allowed.
  const qint64 balance = self->catalog_ ? self->catalog_->userSummary.balanceFen : 0;
  const bool allowed = self->catalog_ && self->catalog_->balancePurchaseEnabled;
  CouponChecker check = [flows](QString coupon, qint64 planId) { return flows->checkCoupon(std::move(coupon), planId); };
  auto sheet = openPurchaseConfirmSheet(QPointer<QWidget>(self.data()), plan, balance, allowed, check);
  const std::optional<PurchaseChoice> choice = co_await std::move(sheet);
  if (!self || !choice) co_return;
  self->roadRunning_ = false;
  // The dispatch of the sheet's answer: balance, split above the single
  // payment limit, else one checkout payment.
  if (!flows->purchaseRuleAllows(host.get(), QStringLiteral("shop purchase"))) co_return;
  // Balance is tested first, so such a payment is not split whatever its amount.
  if (choice->payType == kPayBalance) {
    auto buying = flows->buyWithBalance(host.get(), plan.id, choice->coupon);
    co_await std::move(buying);
  } else if (choice->amountFen > kSinglePaymentLimitFen) {
    // Only an amount above the limit is split; one exactly at the limit goes through the single
    // checkout below.
    auto buying = flows->buySplit(host.get(), plan.id, choice->payType, choice->coupon);
    co_await std::move(buying);
  } else {
    auto buying = flows->buyWithCheckout(host.get(), plan.id, choice->payType, choice->coupon, choice->amountFen);
    co_await std::move(buying);
  }
}

// Serves both the tabs and the upgrade-only view. The target list is set for the latter only, and
// makes the road check the card again before paying.
void ShopPage::openUpgradeSheet(const CatalogPlan& plan, const UpgradePlan& target,
                                std::optional<QList<qint64>> upgradeOnlyTargets) {
  appLog(QStringLiteral("[Upgrade] sheet opened plan=%1 key=%2 amount=%3 duration=%4 pricingV=%5")
             .arg(plan.name, target.key, formatYuan(target.upgradeAmountFen), target.durationLabel)
             .arg(upgradeInfo_ ? upgradeInfo_->pricingVersion : 0));
  // The sheet shows the plan name and credit as they are at this moment; both are passed by value,
  // so a sync while it is open does not alter them.
  const QString current = catalog_ ? catalog_->userSummary.planName : QString();
  const qint64 credit = upgradeInfo_ ? upgradeInfo_->remainingValueFen : 0;
  // The arguments of this method belong to a card's callback, and the card may be removed while
  // the sheet is open. The coroutine's parameters are copies that last until the purchase has
  // ended.
  auto road = [](QPointer<ShopPage> self, std::shared_ptr<Host> host, UpgradePlan target, QString current,
                 qint64 credit, std::optional<QList<qint64>> targets) -> QCoro::Task<> {
    auto opening = openPlanUpgradeSheet(QPointer<QWidget>(self.data()), target, current, credit);
    const std::optional<QString> payType = co_await std::move(opening);
    if (!self || !payType) co_return;
    // Asked after the sheet has closed, because the card may have changed while the user was
    // choosing how to pay.
    if (!self->confirmUpgradeTargetsStillOffered(targets)) co_return;
    auto buying = self->services_.flows->buyUpgrade(host.get(), target.key, *payType, QString(), target.upgradeAmountFen);
    co_await std::move(buying);
  };
  if (services_.flows)
    SharedTask<>::start(road(QPointer<ShopPage>(this), host_, target, current, credit, std::move(upgradeOnlyTargets)));
}

}  // namespace quorvex
