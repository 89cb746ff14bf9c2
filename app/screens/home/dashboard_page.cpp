#include "screens/home/dashboard_page.h"

#include <QCursor>
#include <QEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "foundation/app_context.h"
#include "screens/home/dashboard_cards.h"
#include "foundation/async/turn_watch.h"
#include "foundation/async/shared_task.h"
#include "l10n/localized_message.h"
#include "screens/home/account/blocked_account_placeholder.h"
#include "lines/latency_monitor.h"
#include "tun_proxy/conflict_resolve.h"
#include "tun_proxy/system_proxy_service.h"
#include "ui_common/page/view_start.h"
#include "screens/home/line_status_strip.h"
#include "screens/home/run_time_clock.h"
#include "screens/home/account_card.h"
#include "screens/home/items/dashboard_items.h"
#include "screens/home/account_status_view.h"
#include "screens/home/mode_cards.h"
#include "screens/home/quick_actions.h"
#include "screens/home/start_button.h"
#include "state/derived_state.h"
#include "ui_common/page/page_scaffold.h"

namespace quorvex {

QString dashboardTitle(const std::optional<UserInfo>& user) {
  if (user && isEnterprisePlanCode(user->planType)) return localizedMessage(QStringLiteral("Quorvex Enterprise Dashboard"), QStringLiteral("homeDashboardTitleEnterprise"));
  return localizedMessage(QStringLiteral("Quorvex Dashboard"), QStringLiteral("homeDashboardTitle"));
}

NoticeHost::NoticeHost(const QString& name, QWidget* parent) : QWidget(parent) {
  setObjectName(name);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setFixedHeight(0);
}

QSize NoticeHost::sizeHint() const { return {0, 0}; }

namespace {

// Between the page's later builds: one frame, so the loop paints the part
// built and waits for input before it builds the next.
constexpr int kBuildSpacing = 16;

// Keeps the column at most 640 wide, centred, and the canvas at least as
// tall as the page.
class DashboardCanvas : public QWidget {
 public:
  DashboardCanvas(QWidget* column, QScrollArea* scroll) : column_(column), scroll_(scroll) {}
  // `atLeast`: the height the scroll anchoring needs to move the page by.
  void place(int atLeast = 0) {
    const int available = scroll_->viewport()->width();
    const int inner = std::max(0, available - 28);
    const int width = std::min(kDashboardColumnWidth, inner);
    column_->setFixedWidth(width);
    const int height = column_->heightForWidth(width) > 0 ? column_->heightForWidth(width)
                                                           : column_->sizeHint().height();
    column_->setGeometry(14 + (inner - width) / 2, 6, width, height);
    setFixedSize(available, std::max({scroll_->viewport()->height(), height + 6 + 16, atLeast}));
  }

 private:
  QWidget* column_;
  QScrollArea* scroll_;
};

}  // namespace

DashboardPage::DashboardPage(HomeContext& home, QWidget* parent) : QWidget(parent), home_(home) {
  const TurnWatch::Span span("dashboard built");
  scroll_ = new QScrollArea;
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(false);
  column_ = new QWidget;
  auto* canvas = new DashboardCanvas(column_, scroll_);
  canvas_ = canvas;
  column_->setParent(canvas_);
  scroll_->setWidget(canvas_);

  auto* layout = new QVBoxLayout(column_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addSpacing(space::roomy);
  hostsAt_ = layout->count();
  // The improvement notice belongs to the account area; it draws nothing.
  improved_ = new AccountImprovedHost(home_.sources, home_.improvement, this);
  account_ = new AccountCard(home_, column_);
  layout->addWidget(account_);
  layout->addSpacing(space::xxxl);
  placeholder_ = new BlockedAccountPlaceholder(home_, column_);
  layout->addWidget(placeholder_);
  start_ = new StartButton(home_, column_);
  start_->setProperty("onboardingAnchor", QString::fromLatin1(kAnchorConnectButton));
  layout->addWidget(start_);
  layout->addWidget(new LineStatusStrip(home_.state, AppContext::current().service<CurrentProxyLatencyMonitor>(), column_));
  // Once the dashboard first shows, the proxy conflict scan runs for it.
  runOnFirstShow(this, [] {
    AppContext& context = AppContext::current();
    SharedTask<>::start(requestConflictRescan(&context.service<SystemProxyService>()));
  });
  layout->addWidget(new RunTimeClock(home_.state, column_));
  // The cards of a paused proxy follow the button's phase.
  for (QWidget* card : home_.cards ? home_.cards->build(DashboardCardPlace::pausedNetwork, column_) : QList<QWidget*>{}) {
    layout->addWidget(card);
    auto follow = [this, card] {
      const ConnectionViewState view = start_->viewState();
      const bool paused = isPausedPhase(view.phase);
      if (paused)
        QMetaObject::invokeMethod(card, "setInputs", Q_ARG(QString, start_->inputs().trustedNetwork.value_or(QString())),
                                  Q_ARG(bool, view.phase == ConnectionPhase::pausedClearFailed));
      card->setVisible(paused);
    };
    connect(start_, &StartButton::phaseShown, card, follow);
    follow();
  }
  layout->addSpacing(space::xxl);
  lowerAt_ = layout->count();
  startControls_ = {start_};
  profileWatch_ = home_.derived.currentProfileProvider.listen(
      [this](const std::optional<Profile>&, const std::optional<Profile>&) { showStartControls(); });
  showStartControls();
  layout->addStretch(1);

  scaffold_ = new PageScaffold(dashboardTitle(home_.sources.user()), scroll_, this);
  scaffold_->setSearchEnabled(false);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scaffold_);
  connect(&home_.sources, &HomeSources::userChanged, this, [this] {
    scaffold_->setTitle(dashboardTitle(home_.sources.user()));
    placeColumn();
  });
  // Content that changes height (cards appearing) re-places the column.
  column_->installEventFilter(this);
  start_->installEventFilter(this);
  scroll_->viewport()->installEventFilter(this);
  // A scroll of the user's own moves the button on the screen before it
  // paints there again.
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    if (!placing_ && seenAt_) seenAt_->ry() -= value - scrolledTo_;
    scrolledTo_ = value;
  });
  // The column is placed by the resize that comes with the first show, once
  // the polish has settled fonts and styles: placed now, it was laid out
  // twice in the turn that builds the page.

  // The notice hosts and the cards below the start button are built on
  // two later turns, so no one turn builds the whole page; a page shown
  // before then builds them before it paints. Timers a frame apart, not
  // queued calls: a queued call, or a timer already due when the build
  // before it ends, runs before the loop paints and waits.
  QTimer::singleShot(kBuildSpacing, Qt::PreciseTimer, this, [this] {
    buildNoticeHosts();
    QTimer::singleShot(kBuildSpacing, Qt::PreciseTimer, this, [this] { buildLowerCards(); });
  });
}

// A card added to a column that already shows would show only on the
// loop's next pass (the layout queues it), after a paint without it.
void DashboardPage::showWithColumn(QWidget* card) {
  if (column_->isVisible() && !(card->isHidden() && card->testAttribute(Qt::WA_WState_ExplicitShowHide)))
    card->setVisible(true);
}

void DashboardPage::buildRest() {
  buildNoticeHosts();
  buildLowerCards();
}

void DashboardPage::buildNoticeHosts() {
  if (hostsBuilt_) return;
  hostsBuilt_ = true;
  const TurnWatch::Span span("dashboard's notice hosts built");
  auto* layout = static_cast<QVBoxLayout*>(column_->layout());
  int at = hostsAt_;
  // The notice and prompt hosts, each showing itself when it has something;
  // a host nobody fills keeps its empty placeholder.
  const std::pair<DashboardCardPlace, const char*> hosts[] = {
      {DashboardCardPlace::tunAuthorizationPrompt, "TunAuthorizationPrompt"},
      {DashboardCardPlace::proxyConflictBanner, "ProxyConflictBanner"},
      {DashboardCardPlace::noticeHost3, "NoticeHost3"},
      {DashboardCardPlace::lanQuotaBanner, "LanQuotaBanner"},
      {DashboardCardPlace::pendingOrderNotice, "PendingOrderNotice"},
      {DashboardCardPlace::noticeHost6, "NoticeHost6"},
      {DashboardCardPlace::installLocationPrompt, "InstallLocationPrompt"},
      {DashboardCardPlace::noticeHost8, "NoticeHost8"},
      {DashboardCardPlace::postUpdateBanner, "PostUpdateBanner"},
      {DashboardCardPlace::noticeList, "NoticeList"},
      {DashboardCardPlace::lanStatusChip, "LanStatusChip"}};
  for (const auto& [place, name] : hosts) {
    const QString host = QString::fromLatin1(name);
    QList<QWidget*> cards = home_.cards ? home_.cards->build(place, column_) : QList<QWidget*>{};
    for (QWidget* card : cards) card->setProperty("noticeHost", host);
    // The conflict banner is the dashboard's own, over the sources it is
    // given and the system proxy it takes back.
    if (place == DashboardCardPlace::proxyConflictBanner && home_.conflicts)
      cards.prepend(new ProxyConflictBanner(*home_.conflicts, AppContext::current().service<SystemProxyService>(),
                                            home_.conflictPorts, column_));
    if (cards.isEmpty()) cards << new NoticeHost(host, column_);
    for (QWidget* card : cards) {
      layout->insertWidget(at++, card);
      showWithColumn(card);
    }
  }
  lowerAt_ += at - hostsAt_;
}

void DashboardPage::buildLowerCards() {
  if (lowerBuilt_) return;
  lowerBuilt_ = true;
  const TurnWatch::Span span("dashboard's lower cards built");
  auto* layout = static_cast<QVBoxLayout*>(column_->layout());
  int at = lowerAt_;
  auto add = [&](QWidget* widget) {
    layout->insertWidget(at++, widget);
    showWithColumn(widget);
  };
  auto addSpace = [&](int size) { layout->insertSpacing(at++, size); };
  mode_ = new ProxyModeCard(home_, column_);
  add(mode_);
  addSpace(space::sm);
  tun_ = new TunTile(home_, column_);
  tun_->setProperty("onboardingAnchor", QString::fromLatin1(kAnchorTun));
  add(tun_);
  addSpace(space::xl);
  actions_ = new QuickActionsItem(home_, column_);
  actions_->setProperty("onboardingAnchor", QString::fromLatin1(kAnchorActions));
  add(actions_);
  addSpace(space::xl);
  items_ = new DashboardItemGrid(home_, column_);
  add(items_);
  startControls_ = {start_, mode_, tun_};
  showStartControls();
}

void DashboardPage::showEvent(QShowEvent* event) {
  buildRest();
  QWidget::showEvent(event);
}

QWidget* DashboardPage::anchor(const QString& key) const {
  ensureBuilt();
  if (key == QLatin1String(kAnchorConnectButton)) return start_;
  if (key == QLatin1String(kAnchorTun)) return tun_;
  if (key == QLatin1String(kAnchorActions)) return actions_;
  return nullptr;
}

void DashboardPage::showStartControls() {
  const bool present = home_.derived.currentProfileProvider.value().has_value();
  placeholder_->setVisible(!present);
  for (QWidget* control : startControls_) control->setVisible(present);
}

bool DashboardPage::pointerOnButton() const {
  QWidget* viewport = scroll_->viewport();
  const QPoint pointer = viewport->mapFromGlobal(QCursor::pos());
  return seenAt_ && viewport->isVisible() && viewport->rect().contains(pointer) &&
         QRect(*seenAt_, start_->size()).contains(pointer);
}

void DashboardPage::placeColumn() {
  column_->layout()->activate();
  auto* canvas = static_cast<DashboardCanvas*>(canvas_);
  QScrollBar* bar = scroll_->verticalScrollBar();
  const int shift = std::exchange(pendingShift_, 0);
  // A card rebuilt in two passes first lifts the button, then lowers it:
  // what the top of the page could not take of the lift is owed to the
  // lowering that follows.
  const int wanted = bar->value() + shift + shiftOwed_;
  const int target = std::max(0, wanted);
  shiftOwed_ = shift != 0 || shiftOwed_ != 0 ? wanted - target : 0;
  if (target > bar->value()) anchorRoom_ = std::max(anchorRoom_, target + scroll_->viewport()->height());
  placing_ = true;
  canvas->place(anchorRoom_);
  if (target != bar->value()) bar->setValue(target);
  placing_ = false;
}

bool DashboardPage::eventFilter(QObject* watched, QEvent* event) {
  // Notices and cards that arrive above the start button would push it
  // from under the pointer: while the pointer is on the button, the page
  // scrolls by what they took, so the button stays where it was. A pointer
  // elsewhere on the page aims at nothing that moves with the button (a
  // start that opens under a resting pointer among them): the page stays
  // at its top and the arrivals show in place.
  if (watched == start_ && event->type() == QEvent::Move) {
    auto* move = static_cast<QMoveEvent*>(event);
    if (pointerOnButton()) {
      pendingShift_ += move->pos().y() - move->oldPos().y();
      placeLater_.request();
    } else {
      shiftOwed_ = 0;
    }
  }
  // The place the user last saw the button at: moves between two paints
  // (a card rebuilt in two passes) were never on the screen.
  if (watched == start_ && event->type() == QEvent::Paint) seenAt_ = start_->mapTo(scroll_->viewport(), QPoint(0, 0));
  if (watched == column_ && event->type() == QEvent::LayoutRequest) {
    placeLater_.request();
  }
  // The room kept the button under the pointer; with the pointer gone the
  // page is its own height again.
  if (watched == scroll_->viewport() && event->type() == QEvent::Leave && (anchorRoom_ != 0 || shiftOwed_ != 0)) {
    anchorRoom_ = 0;
    shiftOwed_ = 0;
    placeLater_.request();
  }
  return QWidget::eventFilter(watched, event);
}

void DashboardPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeColumn();
}

}  // namespace quorvex
