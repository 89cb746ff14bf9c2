#include "shell/navigation/app_shell.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/turn_watch.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "shell/navigation/back_dispatch.h"
#include "shell/navigation/focus_scope.h"
#include "shell/navigation/navigation_bar.h"
#include "shell/navigation/page_host.h"
#include "shell/navigation/page_navigator.h"
#include "shell/navigation/settings_recovery_notice.h"
#include "state/derived_state.h"
#include "state/group_rules.h"
#include "state/state_container.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/page/partwise_build.h"
#include "ui_common/page/popup_menu.h"
#include "ui_common/page/sheets.h"

namespace quorvex {
namespace {

QList<PageLabel> labelsOf(const QList<NavigationItem>& items) {
  QList<PageLabel> out;
  for (const NavigationItem& item : items) out << item.label;
  return out;
}

}  // namespace

AppShell::AppShell(StateContainer& state, DerivedState& derived, ShellPorts ports, QWidget* parent)
    : QWidget(parent),
      state_(state),
      derived_(derived),
      ports_(std::move(ports)),
      sidePanel_(makeSidePanel(this)),
      productName_(makeSideHeader()),
      rail_(new NavigationBar(NavigationBar::Kind::rail)),
      bottomBar_(new NavigationBar(NavigationBar::Kind::bottomBar)),
      content_(new QWidget(this)),
      host_(new PageHost(ports_.pageFactory)) {
  setObjectName(QStringLiteral("appShell"));
  SettingsRecoveryNotice& notice =
      ports_.recoveryNotice ? *ports_.recoveryNotice : AppContext::current().service<SettingsRecoveryNotice>();

  // Side panel: 10, header, 12, rail, 16.
  auto* panel = new QVBoxLayout(sidePanel_);
  panel->setContentsMargins(0, 10, 0, 16);
  panel->setSpacing(12);
  panel->addWidget(productName_);
  panel->addWidget(rail_, 1);
  sidePanel_->setFixedWidth(96);

  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new SettingsRecoveryNoticeBanner(notice, content_));
  if (ports_.environmentBlockerCards) {
    if (QWidget* cards = ports_.environmentBlockerCards(content_)) column->addWidget(cards);
  }
  column->addWidget(host_, 1);
  column->addWidget(bottomBar_);
  content_->installEventFilter(this);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(sidePanel_);
  row->addWidget(content_, 1);

  focusScope_ = new PageFocusPolicyScope(this, rail_);
  connect(rail_, &NavigationBar::destinationChosen, this, [this](int index) {
    const QList<PageLabel> labels = rail_->labels();
    if (index < 0 || index >= labels.size()) return;
    const PageLabel label = labels[index];
    try {
      focusScope_->keeperOf(rail_).runNavigation([this, label] { handleNavigationTap(label); });
    } catch (...) {
      // Logged by the keeper; a slot lets nothing through.
    }
  });
  connect(bottomBar_, &NavigationBar::destinationChosen, this, [this](int index) {
    const QList<PageLabel> labels = bottomBar_->labels();
    if (index >= 0 && index < labels.size()) toPage(labels[index]);
  });
  for (NavigationBar* bar : {rail_, bottomBar_})
    connect(bar, &NavigationBar::destinationPointedAt, this, [this, bar](int index) {
      const QList<PageLabel> labels = bar->labels();
      if (index >= 0 && index < labels.size()) host_->prepare(labels[index]);
    });
  connect(&localeNotifier(), &LocaleNotifier::localeChanged, this, [this] { retranslate(); });

  // Desktop mappings of the back gesture: Escape, Alt+Left, the mouse's back button.
  for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::ALT | Qt::Key_Left)}) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { handleBack(); });
  }
  qApp->installEventFilter(this);

  navWatch_ = derived_.navigationStateProvider.listen(
      [this](const NavigationState&, const NavigationState&) { syncNavigation(); });
  initWatch_ = state_.initProvider.listen([this](const bool& before, const bool& now) {
    if (before != now) syncNavigation();
  });
  // Page changes fade in only in the narrow view, and only with the setting on.
  host_->setAnimationGate([this] {
    return state_.appSettingProvider.value().isAnimateToPage && derived_.isMobileViewProvider.value();
  });
  labelWatch_ = state_.currentPageLabelProvider.listen(
      [this](const PageLabel& previous, const PageLabel& next) {
        if (previous != next) host_->jump(next);
      });
  syncNavigation();
}

AppShell::~AppShell() {
  qApp->removeEventFilter(this);
  content_->removeEventFilter(this);
  navWatch_.reset();
  initWatch_.reset();
  labelWatch_.reset();
}

void AppShell::syncNavigation() {
  const NavigationState nav = derived_.navigationStateProvider.value();
  const QList<PageLabel> labels = labelsOf(nav.navigationItems);
  const bool mobile = nav.viewMode == ViewMode::mobile;
  if (!mobile) moveNarrowSubPagesBesideTheRail();
  sidePanel_->setVisible(!mobile);
  bottomBar_->setVisible(mobile);
  // Until the state is known (the core's first start), an item that may
  // still come keeps its place, so the others do not move under the pointer.
  QList<PageLabel> places;
  if (!state_.initProvider.value()) {
    const QList<NavigationItem> all =
        buildNavigationItems(true, state_.appSettingProvider.value().openLogs);
    places = labelsOf(itemsForViewWidth(all, derived_.viewWidthProvider.value()));
  }
  rail_->setItems(labels, nav.currentIndex, places);
  bottomBar_->setItems(labels, nav.currentIndex, places);
  if (!started_) {
    started_ = true;
    host_->start(labels, nav.pageLabel);
  } else {
    host_->setItems(labels, nav.pageLabel);
  }
  refreshBadge();
}

void AppShell::moveNarrowSubPagesBesideTheRail() {
  const QList<QPointer<QWidget>> pages = std::exchange(narrowSubPages_, {});
  PageNavigator* root = rootNavigator();
  if (!root) return;
  PageNavigator* navigator = host_->currentNavigator();
  if (!navigator) navigator = host_->navigatorFor(host_->labelValue().value_or(PageLabel::dashboard));
  if (!navigator) return;
  // In their order, so the top one stays on top and back walks them down.
  for (const QPointer<QWidget>& page : pages)
    if (page && root->take(page)) navigator->push(page);
}

void AppShell::refreshBadge() {
  const bool badge = ports_.updateBadge && ports_.updateBadge();
  rail_->setToolsBadge(badge);
  bottomBar_->setToolsBadge(badge);
}

void AppShell::retranslate() {
  rail_->retranslate();
  bottomBar_->retranslate();
  // Sub-pages over the whole window close with the pages' own sub-pages:
  // none stays behind in the old language. They go on the loop's next turn,
  // as the pages do.
  const QList<QPointer<QWidget>> narrow = std::exchange(narrowSubPages_, {});
  if (PageNavigator* root = rootNavigator())
    for (auto it = narrow.crbegin(); it != narrow.crend(); ++it)
      if (*it && root->take(*it)) (*it)->deleteLater();
  host_->rebuildPages();
}

void AppShell::toPage(PageLabel label) { state_.currentPageLabelProvider.set(label); }

void AppShell::handleNavigationTap(PageLabel label) {
  std::optional<bool> mobile;
  std::optional<PageLabel> current;
  try {
    mobile = derived_.isMobileViewProvider.value();
    current = state_.currentPageLabelProvider.value();
    if (!*mobile && label == *current) {
      PageNavigator* navigator = host_->navigatorFor(label);
      if (navigator && navigator->depth() > 1) {
        navigator->popUntilRoot();
        return;
      }
    }
  } catch (...) {
    appLog(QStringLiteral("[nav] handleNavigationTap fallback -> toPage (tap=") + memberName(label) +
               QStringLiteral(" current=") + (current ? memberName(*current) : QStringLiteral("null")) +
               QStringLiteral(" isMobileView=") +
               (mobile ? (*mobile ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("null")) +
               QStringLiteral("): ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
  toPage(label);
}

void AppShell::openShop() {
  try {
    if (PageNavigator* root = rootNavigator())
      while (root->canPop()) root->pop();
  } catch (...) {
    appLog(QStringLiteral("[nav] openShop popUntil failed (continuing to shop tab): ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  toPage(PageLabel::shop);
}

void AppShell::closeSubPages() {
  const QList<QPointer<QWidget>> narrow = std::exchange(narrowSubPages_, {});
  if (PageNavigator* root = rootNavigator())
    for (auto it = narrow.crbegin(); it != narrow.crend(); ++it)
      if (*it && root->take(*it)) (*it)->deleteLater();
  host_->closeSubPages();
}

void AppShell::pushSubPage(QWidget* page) {
  // A page built in parts goes on once whole, a part a turn: late in a long
  // run its whole build outgrew a frame. Until then it waits hidden.
  if (auto* parts = dynamic_cast<PartwiseBuild*>(page); parts && !parts->isWhole()) {
    QPointer<QWidget> waiting(page);
    QTimer::singleShot(0, this, [this, waiting, parts] {
      if (!waiting) return;
      {
        const TurnWatch::Span span("sub-page part built");
        buildNextPartOf(*parts, waiting->objectName());
      }
      pushSubPage(waiting.data());
    });
    return;
  }
  // A page frame's back arrow leaves through the same back order, unless
  // the page already left by itself: one back is one step.
  if (auto* frame = qobject_cast<PageScaffold*>(page)) {
    QPointer<PageScaffold> guard(frame);
    connect(frame, &PageScaffold::backRequested, this, [this, guard] {
      PageNavigator* navigator = guard ? PageNavigator::of(guard->parentWidget()) : nullptr;
      if (navigator && navigator->top() == guard.data()) handleBack();
    });
  }
  PageNavigator* navigator = subPageNavigator();
  if (navigator == rootNavigator()) narrowSubPages_ << QPointer<QWidget>(page);
  navigator->push(page);
}

PageNavigator* AppShell::subPageNavigator() {
  PageNavigator* root = rootNavigator();
  if (derived_.isMobileViewProvider.value() && root) return root;
  PageNavigator* navigator = host_->currentNavigator();
  return navigator ? navigator : host_->navigatorFor(host_->labelValue().value_or(PageLabel::dashboard));
}

PageNavigator* AppShell::rootNavigator() const {
  QWidget* parent = parentWidget();
  return parent ? PageNavigator::of(parent) : nullptr;
}

bool AppShell::closeInlineLayer() {
  QWidget* top = window();
  if (const QList<DialogRoute*> dialogs = DialogRoute::openRoutes(top); !dialogs.isEmpty()) {
    dialogs.last()->close(std::nullopt);
    return true;
  }
  if (PopupRoute* popup = PopupRoute::current(top)) {
    popup->closePopup();
    return true;
  }
  const QList<SheetRoute*> sheets = top->findChildren<SheetRoute*>();
  for (auto it = sheets.crbegin(); it != sheets.crend(); ++it) {
    if ((*it)->isVisible()) {
      (*it)->closeSheet();
      return true;
    }
  }
  // A page frame ends its search, or what else it holds open, first: the
  // full page over the shell when there is one, else the current page's top.
  // Several pages wrap their frame in a widget of their own: the outermost
  // frame inside is the page's.
  // The shell itself may sit inside the window's first page (the sign-in
  // gate holds it): only a page that does not hold the shell is over it.
  PageNavigator* navigator = host_->currentNavigator();
  if (PageNavigator* root = rootNavigator()) {
    QWidget* over = root->top();
    if (over && over != this && !over->isAncestorOf(this)) navigator = root;
  }
  QWidget* shown = navigator ? navigator->top() : nullptr;
  auto* page = qobject_cast<PageScaffold*>(shown);
  if (!page && shown) page = shown->findChild<PageScaffold*>();
  return page && page->closeInlineLayer();
}

QCoro::Task<> AppShell::backSteps(QPointer<AppShell> self) {
  if (!self) co_return;
  if (self->closeInlineLayer()) co_return;
  if (PageNavigator* root = self->rootNavigator(); root && root->top() != self && root->canPop()) {
    root->back();
    co_return;
  }
  if (PageNavigator* navigator = self->host_->currentNavigator(); navigator && navigator->canPop()) {
    navigator->back();
    co_return;
  }
  if (self->ports_.backAtRoot) {
    QCoro::Task<> handOver = self->ports_.backAtRoot(QStringLiteral("home-root"));
    co_await handOver;
  }
}

QCoro::Task<BackDispatchOutcome> AppShell::handleBack() {
  QPointer<AppShell> self(this);
  return dispatchBackPressGuarded(QStringLiteral("home-root"), [self] { return backSteps(self); });
}

void AppShell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  state_.viewSizeProvider.set(QSizeF(size()));
}

bool AppShell::eventFilter(QObject* watched, QEvent* event) {
  if (watched == content_ && event->type() == QEvent::Resize) {
    state_.sideWidthProvider.set(derived_.viewWidthProvider.value() - content_->width());
  } else if (event->type() == QEvent::Resize && !isVisible() && watched == rootNavigator()) {
    // A full page over the hidden shell: the view still follows the window,
    // so a widened window brings the rail back.
    state_.viewSizeProvider.set(QSizeF(static_cast<QWidget*>(watched)->size()));
  } else if (event->type() == QEvent::KeyPress && !isVisible() && watched->isWidgetType() &&
             static_cast<QWidget*>(watched)->window() == window() && window()->isVisible()) {
    // A full page over the hidden shell: the window's back keys are not active
    // then, and a focused button would take Alt+Left as a focus move.
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape || (key->key() == Qt::Key_Left && key->modifiers() == Qt::AltModifier)) {
      handleBack();
      return true;
    }
  } else if (event->type() == QEvent::MouseButtonPress &&
             static_cast<QMouseEvent*>(event)->button() == Qt::BackButton && watched->isWidgetType() &&
             static_cast<QWidget*>(watched)->window() == window() && isVisible()) {
    handleBack();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace quorvex
