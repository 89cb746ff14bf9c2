/*
 * Builds a page: an app bar with back arrow, title, search and actions, then a loading strip, a
 * keyword row and the body, with a floating action on top. Setters store state, and rebuildBar()
 * turns it into what the bar shows. Arrow, Escape and Alt+Left share handleBack(), which closes an
 * open search or inline layer first and emits backRequested only when there was none.
 * BackNavigationGuard listens to that signal and emits leave once its question is answered with
 * yes, or at once when it has none to ask.
 */
#include "ui_common/page/page_scaffold.h"

#include <QAbstractScrollArea>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/widgets/chips.h"
#include "ui_common/widgets/flow_layout.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {
QToolButton* barButton(IconName name, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setIcon(icon(name, Theme::current().scheme().onSurfaceVariant, 24));
  b->setIconSize(QSize(24, 24));
  b->setFixedSize(40, 40);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}
}  // namespace

PageScaffold::PageScaffold(const QString& title, QWidget* body, QWidget* parent)
    : QWidget(parent), title_(title), body_(body) {
  setObjectName(QStringLiteral("pageRoot"));
  setAttribute(Qt::WA_StyledBackground);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  bar_ = new QWidget(this);
  bar_->setObjectName(QStringLiteral("appBar"));
  bar_->setAttribute(Qt::WA_StyledBackground);
  bar_->setFixedHeight(56);
  auto* bar = new QHBoxLayout(bar_);
  bar->setContentsMargins(8, 0, 12, 0);
  bar->setSpacing(4);
  leading_ = barButton(IconName::arrowBack, bar_);
  connect(leading_, &QToolButton::clicked, this, [this] { handleBack(); });
  titleLabel_ = plainLabel(title, bar_);
  titleLabel_->setFont(Theme::current().font(TextRole::titleLarge));
  searchField_ = new QLineEdit(bar_);
  searchField_->setObjectName(QStringLiteral("searchField"));
  searchField_->setFont(Theme::current().font(TextRole::bodyLarge));
  searchField_->setPlaceholderText(localizedMessage(QStringLiteral("Search"), QStringLiteral("search")));
  connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (searching_ && search_ && search_->onSearch) search_->onSearch(text);
  });
  searchButton_ = barButton(IconName::search, bar_);
  connect(searchButton_, &QToolButton::clicked, this, &PageScaffold::startSearch);
  clearButton_ = barButton(IconName::close, bar_);
  // Two steps: the first press empties the field, the next one closes the search.
  connect(clearButton_, &QToolButton::clicked, this, [this] {
    if (searchField_->text().isEmpty()) endSearch();
    else searchField_->clear();
  });
  actionsBox_ = new QHBoxLayout;
  actionsBox_->setSpacing(4);
  bar->addWidget(leading_);
  bar->addSpacing(4);
  bar->addWidget(titleLabel_, 1);
  bar->addWidget(searchField_, 1);
  bar->addWidget(searchButton_);
  bar->addLayout(actionsBox_);
  bar->addWidget(clearButton_);
  column->addWidget(bar_);

  loading_ = new QProgressBar(this);
  // A range of 0 to 0 makes QProgressBar show a busy bar with no set amount.
  loading_->setRange(0, 0);
  loading_->setTextVisible(false);
  loading_->setFixedHeight(3);
  loading_->hide();
  column->addWidget(loading_);

  keywordsBox_ = new QWidget(this);
  keywordsFlow_ = new FlowLayout(keywordsBox_, 8, 8);
  keywordsFlow_->setContentsMargins(16, 16, 16, 16);
  keywordsBox_->hide();
  column->addWidget(keywordsBox_);

  if (body_) column->addWidget(body_, 1);
  else column->addStretch(1);
  rebuildBar();
}

void PageScaffold::setTitleWidget(QWidget* widget) {
  auto* bar = qobject_cast<QHBoxLayout*>(bar_->layout());
  titleWidget_ = widget;
  bar->insertWidget(bar->indexOf(titleLabel_) + 1, widget, 1);
  rebuildBar();
}

void PageScaffold::setTitle(const QString& title) {
  title_ = title;
  titleLabel_->setText(title);
}

// The page disposes of the previous widgets, so callers pass new ones each time; one handed in
// again would already be due for deletion. rebuildBar() keeps the new ones hidden during a search.
void PageScaffold::setActions(const QList<QWidget*>& actions) {
  // Hidden at once: the deletion waits for the event loop.
  for (auto& a : actions_)
    if (a) {
      a->hide();
      a->deleteLater();
    }
  actions_.clear();
  for (QWidget* a : actions) {
    actionsBox_->addWidget(a);
    actions_ << a;
  }
  rebuildBar();
}

void PageScaffold::setShowBack(bool show) {
  showBack_ = show;
  rebuildBar();
}

void PageScaffold::setSearchEnabled(bool enabled) {
  searchEnabled_ = enabled;
  if (!enabled && searching_) endSearch();
  rebuildBar();
}

void PageScaffold::setSearchOptions(std::optional<PageSearchOptions> options) {
  search_ = std::move(options);
  if (!search_ && searching_) endSearch();
  rebuildBar();
}

void PageScaffold::rebuildBar() {
  leading_->setVisible(searching_ || showBack_);
  titleLabel_->setVisible(!searching_ && !titleWidget_);
  if (titleWidget_) titleWidget_->setVisible(!searching_);
  searchField_->setVisible(searching_);
  clearButton_->setVisible(searching_);
  searchButton_->setVisible(!searching_ && searchEnabled_ && search_.has_value());
  for (auto& a : actions_)
    if (a) a->setVisible(!searching_);
}

void PageScaffold::startSearch() {
  if (!search_ || !searchEnabled_) return;
  // Saved only on the way in; a second call would otherwise remember the search field itself.
  if (!searching_) savedFocus_ = focusWidget();
  ++searchGeneration_;
  searching_ = true;
  rebuildBar();
  searchField_->setFocus();
}

void PageScaffold::endSearch() {
  if (!searching_) return;
  searchField_->clear();
  searching_ = false;
  // Said outright because clear() emits nothing when the field was already empty.
  if (search_ && search_->onSearch) search_->onSearch(QString());
  rebuildBar();
  // The focus returns on the next event loop turn, unless a search was reopened by then: ended at
  // generation 1 and started again as 2, the old timer finds a mismatch and leaves the focus
  // alone. The saved widget must still be inside the page.
  const int generation = searchGeneration_;
  QPointer<PageScaffold> self(this);
  QTimer::singleShot(0, this, [self, generation] {
    if (!self || generation != self->searchGeneration_ || self->searching_) return;
    if (self->savedFocus_ && self->isAncestorOf(self->savedFocus_)) self->savedFocus_->setFocus();
  });
}

// True means the back was used up here. One call closes one layer, the search before whatever
// inlineBack_ handles.
bool PageScaffold::closeInlineLayer() {
  if (searching_) {
    endSearch();
    return true;
  }
  return inlineBack_ && inlineBack_();
}

bool PageScaffold::handleBack() {
  if (closeInlineLayer()) return true;
  emit backRequested();
  return false;
}

void PageScaffold::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape || (event->key() == Qt::Key_Left && event->modifiers() & Qt::AltModifier)) {
    handleBack();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Takes the action over and deletes the earlier one; null just removes it. The new one starts with
// the visibility last set, also when scrolling had hidden it.
void PageScaffold::setFloatingAction(QWidget* action) {
  if (fab_) fab_->deleteLater();
  fab_ = action;
  if (action) {
    action->setParent(this);
    // A restyle or a style sheet's polish can resize the action after it
    // was placed; it keeps its corner inside the page.
    action->installEventFilter(this);
    action->setVisible(fabVisible_);
    placeFab();
  }
}

bool PageScaffold::eventFilter(QObject* watched, QEvent* event) {
  if (watched == fab_ && event->type() == QEvent::Resize) placeFab();
  return QWidget::eventFilter(watched, event);
}

void PageScaffold::setFabVisible(bool visible) {
  fabVisible_ = visible;
  if (fab_) fab_->setVisible(visible);
}

// Bottom right with a 16 pixel margin: a 56 by 56 action in a 400 by 600 page lands at 328, 528.
// adjustSize() can raise a Resize that comes back here through the filter; it ends there once the
// size fits.
void PageScaffold::placeFab() {
  if (!fab_) return;
  fab_->adjustSize();
  fab_->move(width() - fab_->width() - 16, height() - fab_->height() - 16);
  fab_->raise();
}

void PageScaffold::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeFab();
}

void PageScaffold::setLoading(bool loading) { loading_->setVisible(loading); }
// isHidden() reads the strip's own flag; isVisible() would be false whenever the page itself is
// not on screen.
bool PageScaffold::isLoading() const { return !loading_->isHidden(); }

void PageScaffold::setKeywords(const QStringList& keywords) {
  keywords_ = keywords;
  rebuildKeywords();
}

void PageScaffold::setOnKeywordsChanged(std::function<void(const QStringList&)> callback) {
  onKeywordsChanged_ = std::move(callback);
}

// A chip's press ends up here through setKeywords(), so the chip is deleted later and not under
// its own handler. The callback runs on the next turn and gets the list as it is then. It follows
// every setKeywords(), changed or not, so a callback that calls setKeywords() unconditionally
// would go round without end.
void PageScaffold::rebuildKeywords() {
  while (QLayoutItem* item = keywordsFlow_->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  for (const QString& keyword : keywords_) {
    auto* chip = new Chip(keyword, Chip::Kind::remove, [this, keyword] {
      if (!keywords_.contains(keyword)) return;
      QStringList next = keywords_;
      next.removeAll(keyword);
      setKeywords(next);
    });
    keywordsFlow_->addWidget(chip);
  }
  keywordsBox_->setVisible(!keywords_.isEmpty());
  if (onKeywordsChanged_) {
    QPointer<PageScaffold> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self && self->onKeywordsChanged_) self->onKeywordsChanged_(self->keywords_);
    });
  }
}

void PageScaffold::watchScrolling(QAbstractScrollArea* area) {
  QScrollBar* bar = area->verticalScrollBar();
  lastScroll_ = bar->value();
  connect(bar, &QScrollBar::valueChanged, this, [this](int value) {
    // Scrolling from 0 to 40 hides the action, back to 30 shows it.
    if (value > lastScroll_) setFabVisible(false);
    else if (value < lastScroll_) setFabVisible(true);
    lastScroll_ = value;
  });
}

PageScaffold* titledSubPage(const QString& title, const QList<QWidget*>& actions, QWidget* body) {
  auto* page = new PageScaffold(title, body);
  page->setActions(actions);
  page->setSearchEnabled(false);
  page->setShowBack(true);
  return page;
}

BackNavigationGuard::BackNavigationGuard(PageScaffold* page, ShouldLeave shouldLeave)
    : QObject(page), page_(page), shouldLeave_(std::move(shouldLeave)) {
  connect(page, &PageScaffold::backRequested, this, [this] { handleBack(); });
}

void BackNavigationGuard::handleBack() {
  if (!page_) return;
  // The arrow closes a search before backRequested is emitted; this covers calls that come here
  // directly.
  if (page_->isSearching()) {
    page_->endSearch();
    return;
  }
  if (!shouldLeave_) {
    emit leave();
    return;
  }
  // The answer may come later, when the guard or the page is gone. A false does nothing, and the
  // page stays.
  QPointer<BackNavigationGuard> self(this);
  shouldLeave_([self](bool ok) {
    if (ok && self && self->page_) emit self->leave();
  });
}

// The column is set on the content before setWidget(), as QScrollArea requires for it to show; the
// area then owns the content, and the returned column is where the caller adds its rows.
QVBoxLayout* scrollingColumn(QScrollArea* area, QMargins margins, int spacing) {
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("scrollBody"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(margins);
  column->setSpacing(spacing);
  area->setWidget(content);
  return column;
}

}  // namespace quorvex
