/*
 * Shows the groups as foldable headers with a grid of node cards under each open one, placed by
 * hand on one scrolled widget. rebuild() makes the blocks from the filtered groups, place()
 * computes geometry_ and sets positions, and updateSticky() reads that geometry to keep the
 * current group's header pinned at the top, so they have to run in this order. Header buttons come
 * back through callbacks that carry the group's name; toggle() stores the fold and rebuilds. New
 * delays, marks and running tests are applied to the existing blocks, with no rebuild.
 */
#include "screens/proxies/proxies_list_view.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "foundation/json/enum_desc.h"
#include "l10n/localized_message.h"
#include "screens/proxies/delay_test_link.h"
#include "screens/proxies/node_choice.h"
#include "screens/proxies/proxy_node_delegate.h"
#include "screens/proxies/proxy_node_model.h"
#include "screens/proxies/proxy_view_options.h"
#include "screens/proxies/state_access.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/text_metrics.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/widgets/chips.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {
namespace {

// Between a header and its cards, between rows, and after the last row.
constexpr double kGap = space::sm;
// The list's padding on every side.
constexpr int kPadding = space::lg;

QString foldText() { return localizedMessage(QStringLiteral("Fold"), QStringLiteral("proxiesGroupFold")); }
QString unfoldText() { return localizedMessage(QStringLiteral("Unfold"), QStringLiteral("proxiesGroupUnfold")); }

// Rounded up to whole pixels, so a fractional text height does not cut the card.
double cardHeightOf(ProxyCardType type) {
  TextHeightCache heights(Theme::current());
  return std::ceil(proxyCardHeight(type, heights));
}

// The label shows its text cut with an ellipsis at its width.
class ElidedLabel : public QLabel {
 public:
  // Keeps the full text apart, because QLabel::text() holds the cut one once the label has been
  // resized. Plain text format shows markup characters in a name as they are.
  explicit ElidedLabel(QString text) : full_(std::move(text)) {
  setTextFormat(Qt::PlainText);
    // The width hint is ignored, so a long name is cut to the space the row leaves instead of
    // widening the header.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setText(full_);
  }
  QString fullText() const { return full_; }
  void setFullText(QString text) {
    if (text == full_) return;
    full_ = std::move(text);
    // Without a width to cut to, the full text stands until resizeEvent cuts it.
    setText(width() > 0 ? fontMetrics().elidedText(full_, Qt::ElideRight, width()) : full_);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
  }

 private:
  QString full_;
};

// The pixmap is allocated in device pixels and then drawn in logical ones: size 16 at a ratio of
// 1.5 makes 24 by 24 pixels. The ratio has to be set before the painter opens.
QPixmap spinnerPixmap(int size, qreal dpr, int angle) {
  QPixmap pixmap(QSize(size, size) * dpr);
  pixmap.fill(Qt::transparent);
  pixmap.setDevicePixelRatio(dpr);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Theme::current().scheme().primary, 2, Qt::SolidLine, Qt::RoundCap));
  // Qt counts arcs in sixteenths of a degree, and negative values run clockwise. The arc covers
  // 270 degrees and leaves a quarter open; at angle 90 it starts at -1440. The inset of 1 keeps
  // the pen, 2 wide, inside the pixmap.
  painter.drawArc(QRectF(1, 1, size - 2, size - 2), -angle * 16, -270 * 16);
  return pixmap;
}

}  // namespace

// Computes where each header starts, without the list's outer padding, which place() adds. With
// header 50, row 40, gap 8 and 2 columns, the counts {5, 0} give 3 rows and none: the headers
// start at 0 and 202 and the height is 260. A folded group is passed as 0 nodes and takes just its
// header and a gap.
ProxiesListGeometry proxiesListGeometry(const QList<int>& shownNodes, int columns, double headerHeight,
                                        double rowHeight) {
  ProxiesListGeometry out;
  const int perRow = std::max(1, columns);
  double at = 0;
  for (int nodes : shownNodes) {
    out.headerOffsets.append(at);
    at += headerHeight + kGap;
    const int rows = (std::max(0, nodes) + perRow - 1) / perRow;
    at += rows * (rowHeight + kGap);
  }
  out.height = at;
  return out;
}

// Finds the last header at or above the scroll position, so the offsets must be ascending. The
// index is -1 when the list is empty or the scroll lies before the first header.
StickyHeaderInfo stickyHeaderAt(const QList<double>& headerOffsets, double scroll, double headerHeight) {
  const auto after = std::upper_bound(headerOffsets.cbegin(), headerOffsets.cend(), scroll);
  const int index = int(after - headerOffsets.cbegin()) - 1;
  double push = 0;
  if (index >= 0 && after != headerOffsets.cend()) {
    const double next = *after;
    // The next header pushes the pinned one up over the last stretch before it arrives. With the
    // next header at 300, height 50 and gap 8, pushing starts at 242, and a scroll of 262 gives
    // 20. At 300 that header becomes the current one and the push is back to 0.
    const double from = next - headerHeight - kGap;
    if (from < scroll && scroll < next) push = scroll - from;
  }
  return {std::max(0.0, push), index};
}

// Gives the scroll position that brings a header into view, or none when it is wholly visible.
// With scroll 100, viewport 400 and header 50, a top of 480 is nearer the lower edge and gives 530
// - 400 + 24 = 154; a top of 80 is nearer the upper edge and gives 80.
std::optional<double> foldKeepInViewOffset(double top, double headerHeight, double scroll, double viewport) {
  const double bottom = top + headerHeight;
  if (top >= scroll && bottom <= scroll + viewport) return std::nullopt;
  if (bottom > scroll &&
      (top >= scroll + viewport || std::abs(bottom - scroll) >= std::abs(scroll + viewport - top)))
    return bottom - viewport + 24;
  return top;
}

// Depends on the current theme's text heights, so it is computed at each use. The headers' fixed
// height, the block geometry and the sticky push all rely on this one figure.
double proxyGroupHeaderHeight() {
  TextHeightCache heights(Theme::current());
  return std::ceil(heights.titleMediumHeight() + heights.bodyMediumHeight() + 26);
}

// The fold state is fixed for the life of a header: folding or unfolding makes a new one through
// rebuild(). The selected line and the test state can change in place.
ProxyGroupHeader::ProxyGroupHeader(const Group& group, const QString& selected, bool unfolded, bool inList,
                                   Actions actions, QWidget* parent)
    : QFrame(parent), name_(group.name), type_(group.type), unfolded_(unfolded), actions_(std::move(actions)) {
  setObjectName(inList ? QStringLiteral("proxyGroupHeader") : QStringLiteral("stickyGroupHeader"));
  setFixedHeight(int(proxyGroupHeaderHeight()));
  setCursor(Qt::PointingHandCursor);
  // The sticky copy is only a shortcut for the pointer; the keyboard walks
  // the headers in the list.
  setFocusPolicy(inList ? Qt::StrongFocus : Qt::NoFocus);
  setAccessibleName(group.name);
  const Theme& theme = Theme::current();
  const ColorScheme& scheme = theme.scheme();

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(space::lg, 0, space::md, 0);
  row->setSpacing(space::sm);
  auto* texts = new QVBoxLayout;
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(space::xxs);
  title_ = new ElidedLabel(group.name);
  title_->setObjectName(QStringLiteral("groupHeaderTitle"));
  title_->setFont(theme.font(TextRole::titleMedium));
  subtitle_ = new ElidedLabel(subtitleFor(group.type, selected));
  subtitle_->setObjectName(QStringLiteral("groupHeaderSubtitle"));
  subtitle_->setFont(theme.font(TextRole::bodyMedium));
  QPalette palette = subtitle_->palette();
  palette.setColor(QPalette::WindowText, scheme.onSurfaceVariant);
  subtitle_->setPalette(palette);
  texts->addStretch(1);
  texts->addWidget(title_);
  texts->addWidget(subtitle_);
  texts->addStretch(1);
  row->addLayout(texts, 1);

  count_ = plainLabel(localizedMessage(QStringLiteral("Lines: {x}"), QStringLiteral("proxiesGroupLines"),
                                       {QString::number(group.all.size())}));
  count_->setObjectName(QStringLiteral("groupHeaderCount"));
  count_->setFont(theme.font(TextRole::labelMedium));
  count_->setPalette(palette);
  row->addWidget(count_);

  const QString name = name_;
  // A folded header has no locate or test button, which is why setTesting checks for test_ first.
  if (unfolded_) {
    locate_ = compactIconButton(IconName::myLocation,
                                localizedMessage(QStringLiteral("Locate current line"), QStringLiteral("proxiesLocateCurrent")),
                                [this, name] { if (actions_.locate) actions_.locate(name); });
    locate_->setObjectName(QStringLiteral("groupHeaderLocate"));
    row->addWidget(locate_);
    test_ = compactIconButton(IconName::networkCheck,
                              localizedMessage(QStringLiteral("Delay Test"), QStringLiteral("delayTest")),
                              [this, name] { if (actions_.test) actions_.test(name); });
    test_->setObjectName(QStringLiteral("groupHeaderTest"));
    row->addWidget(test_);
  }
  fold_ = compactIconButton(unfolded_ ? IconName::expandLess : IconName::expandMore,
                            unfolded_ ? foldText() : unfoldText(),
                            [this, name] { if (actions_.toggle) actions_.toggle(name); });
  fold_->setObjectName(QStringLiteral("groupHeaderFold"));
  // The header itself answers the keys, so its fold button is not a second stop for the keyboard.
  fold_->setFocusPolicy(Qt::NoFocus);
  row->addWidget(fold_);
}

// The type comes first and the selected line after a dot; with nothing selected the type stands
// alone, without the dot.
QString ProxyGroupHeader::subtitleFor(GroupType type, const QString& selected) {
  QString sub = memberName(type);
  if (!selected.isEmpty()) sub += QStringLiteral(" · ") + selected;
  return sub;
}

void ProxyGroupHeader::setSelected(const QString& selected) {
  // The cast holds because the constructor makes both text labels as ElidedLabel; title() and
  // subtitle() rely on the same.
  static_cast<ElidedLabel*>(subtitle_)->setFullText(subtitleFor(type_, selected));
}

QString ProxyGroupHeader::title() const { return static_cast<ElidedLabel*>(title_)->fullText(); }
QString ProxyGroupHeader::subtitle() const { return static_cast<ElidedLabel*>(subtitle_)->fullText(); }
QString ProxyGroupHeader::countText() const { return count_->text(); }

// Disables the test button and turns its icon into a spinner while a test runs. On a folded header
// this does nothing.
void ProxyGroupHeader::setTesting(bool testing) {
  if (!test_) return;
  test_->setEnabled(!testing);
  const int size = int(std::lround(Theme::current().scaledSize(20)));
  if (!testing) {
    if (spin_) spin_->stop();
    test_->setIcon(icon(IconName::networkCheck, Theme::current().scheme().onSecondaryContainer, size));
    return;
  }
  // The animation is made at the first test and reused after that. It loops without end, one turn
  // a second, until setTesting(false) stops it.
  if (!spin_) {
    spin_ = new QVariantAnimation(this);
    spin_->setStartValue(0);
    spin_->setEndValue(360);
    spin_->setDuration(1000);
    spin_->setLoopCount(-1);
    connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& angle) {
      const int side = int(std::lround(Theme::current().scaledSize(16)));
      test_->setIconSize(QSize(side, side));
      test_->setIcon(QIcon(spinnerPixmap(side, devicePixelRatioF(), angle.toInt())));
    });
  }
  // Starting an animation that already runs has no effect, so repeated calls with true do not make
  // the spinner jump.
  spin_->start();
}

void ProxyGroupHeader::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // Space and Enter toggle either way, while Left only folds and Right only unfolds. A Left on a
  // folded header goes on to the base class like other keys.
  const bool toggles = key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter ||
                       (key == Qt::Key_Left && unfolded_) || (key == Qt::Key_Right && !unfolded_);
  if (toggles && actions_.toggle) {
    actions_.toggle(name_);
    return;
  }
  QFrame::keyPressEvent(event);
}

void ProxyGroupHeader::mouseReleaseEvent(QMouseEvent* event) {
  // The release must fall inside the header, so a press dragged off it does not toggle.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && actions_.toggle) {
    actions_.toggle(name_);
    return;
  }
  QFrame::mouseReleaseEvent(event);
}

void ProxyGroupHeader::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ColorScheme& scheme = Theme::current().scheme();
  painter.setPen(hasFocus() ? QPen(scheme.primary, 2) : Qt::NoPen);
  painter.setBrush(scheme.surfaceContainer);
  // Drawn 1 pixel in from the edges, so the focus outline, 2 wide, is not clipped.
  painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius::md, radius::md);
}

// One group as shown. The header is there for every block; grid, model and delegate stay null when
// the group is folded or has no nodes, so code going over the blocks checks them first.
struct ProxiesListView::Block {
  QString name;
  QString url;
  ProxyGroupHeader* header = nullptr;
  QListView* grid = nullptr;
  ProxyNodeModel* model = nullptr;
  ProxyNodeDelegate* delegate = nullptr;
};

ProxiesListView::ProxiesListView(StateContainer& state, DerivedState& derived, ProxiesPorts ports,
                                 DelayTestLink* delayTests, QWidget* parent)
    : QScrollArea(parent), state_(state), derived_(derived), ports_(std::move(ports)), delayTests_(delayTests) {
  setObjectName(QStringLiteral("proxiesList"));
  setFrameShape(QFrame::NoFrame);
  // place() sizes the content widget by hand; a resizable one would be stretched to the viewport
  // by the scroll area.
  setWidgetResizable(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
  viewport()->setAutoFillBackground(false);
  content_ = new QWidget;
  content_->setObjectName(QStringLiteral("proxiesListContent"));
  content_->setAutoFillBackground(false);
  setWidget(content_);
  QPointer<ProxiesListView> self(this);
  // The profile took the fold (or another one): show what it holds.
  watches_ << derived_.unfoldSetProvider.listen([self](const OrderedSet<QString>&, const OrderedSet<QString>&) {
    if (self) self->showStoredFolds_.request();
  });
}

ProxiesListView::~ProxiesListView() = default;

// A fold just made here wins over the stored one, so the rebuild inside toggle() shows it without
// waiting for the provider.
OrderedSet<QString> ProxiesListView::unfoldSet() const {
  return pending_ ? *pending_ : derived_.unfoldSetProvider.value();
}

// Searches the groups as filtered by the last rebuild, so a group hidden by the search query is
// not found.
std::optional<Group> ProxiesListView::groupNamed(const QString& name) const {
  for (const Group& group : groups_)
    if (group.name == name) return group;
  return std::nullopt;
}

// The result is also the key under which rebuild() looks up the group's delays and
// refreshTesting() asks for running tests.
QString ProxiesListView::testUrlOf(const Group& group) const {
  return derived_.realTestUrlProvider.member(group.testUrl).value();
}

// At least 1, because place() divides by the column count.
int ProxiesListView::columnsFor(int width) const {
  return std::max(1, proxiesColumns(width, state_.proxiesStyleSettingProvider.value().layout));
}

// The callbacks carry only a name and look the group up when clicked, since each rebuild replaces
// groups_. A test covers the nodes left after filtering and is skipped when there are none.
ProxyGroupHeader::Actions ProxiesListView::headerActions() {
  QPointer<ProxiesListView> self(this);
  return {
      [self](const QString& name) { if (self) self->toggle(name); },
      [self](const QString& name) { if (self) self->locate(name); },
      [self](const QString& name) {
        if (!self || !self->delayTests_) return;
        const std::optional<Group> group = self->groupNamed(name);
        if (!group || group->all.isEmpty()) return;
        QStringList nodes;
        for (const Proxy& node : group->all) nodes << node.name;
        self->delayTests_->testGroup(group->name, nodes, self->testUrlOf(*group));
      },
  };
}

// Makes every block anew from the filtered groups and the fold set. The model and grid are built
// only for open groups, so a folded group costs one header.
void ProxiesListView::rebuild() {
  // The header that had the keyboard keeps it.
  QString focused;
  for (const auto& block : blocks_)
    if (block->header->hasFocus()) focused = block->name;
  const QString query = state_.queryProvider.member(QueryTag::proxies).value();
  groups_ = derived_.filterGroupsStateProvider.member(query).value().value;
  const OrderedSet<QString> unfold = unfoldSet();
  const ProxiesStyleProps style = state_.proxiesStyleSettingProvider.value();
  const DelayTable delays = state_.delayDataSourceProvider.value();
  // Blocks hold plain pointers, so the widgets are deleted before the list that names them is
  // cleared.
  for (const auto& block : blocks_) {
    delete block->header;
    delete block->grid;
  }
  blocks_.clear();
  delete stickyHeader_;
  // Keeps the place() below from making a sticky header for the new blocks; the next scroll, or
  // the timer in toggle(), brings it back.
  stickyShown_ = false;

  for (const Group& group : groups_) {
    auto block = std::make_shared<Block>();
    block->name = group.name;
    block->url = testUrlOf(group);
    const bool open = unfold.contains(group.name);
    block->header = new ProxyGroupHeader(group, groupLineText(derived_, group.name, standIns_), open, true,
                                         headerActions(), content_);
    if (open && !group.all.isEmpty()) {
      block->model = new ProxyNodeModel(content_);
      block->delegate = new ProxyNodeDelegate(content_);
      block->delegate->setCardType(style.cardType);
      block->grid = makeNodeGrid(this, block->model, block->delegate);
      block->grid->setParent(content_);
      block->grid->setObjectName(QStringLiteral("groupNodeGrid"));
      block->grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      block->grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      // Sorting by delay uses the figures for this group's own test URL, so one node may rank
      // differently in two groups.
      block->model->setNodes(arrangeNodes(group.all, style.sortType, delays.value(block->url)), delays, block->url);
      markGroupNodes(block->model, derived_, group, standIns_);
      // Copies for the handlers below, which run long after this loop has moved on.
      const QString name = group.name;
      const QString url = block->url;
      QPointer<ProxiesListView> self(this);
      block->delegate->setOnProbe([self, url](const QString& node) {
        if (self && self->delayTests_) self->delayTests_->probe(node, url);
      });
      connect(block->grid, &QListView::clicked, this, [self, name](const QModelIndex& index) {
        if (!self) return;
        const QString node = index.data(ProxyNodeModel::NameRole).toString();
        // The group is looked up at the click. Once a choice is reported, the marks and subtitles
        // are refreshed before nodeChosen is emitted.
        chooseNodeOfPage(self.data(), &self->state_, &self->derived_, self->ports_, self->groupNamed(name), node,
                         [self](const QString& group, const QString& choice) {
                           if (!self) return;
                           self->refreshMarks();
                           emit self->nodeChosen(group, choice);
                         });
      });
    }
    // A widget added to a parent that is already visible stays hidden until it is shown.
    block->header->show();
    if (block->grid) block->grid->show();
    blocks_.append(std::move(block));
  }
  // New headers start without a spinner, so tests still running are put back on them here.
  refreshTesting();
  place();
  for (const auto& block : blocks_)
    if (block->name == focused) block->header->setFocus(Qt::OtherFocusReason);
}

// Positions the existing blocks for the current width and makes none, so it can run at each
// resize. The floor of 200 keeps the inner width from collapsing in a very narrow viewport.
void ProxiesListView::place() {
  const int width = std::max(200, viewport()->width());
  const int inner = width - 2 * kPadding;
  columns_ = columnsFor(inner);
  const double headerHeight = proxyGroupHeaderHeight();
  const double cardHeight = cardHeightOf(state_.proxiesStyleSettingProvider.value().cardType);
  QList<int> shown;
  for (const auto& block : blocks_) shown << (block->model ? block->model->rowCount() : 0);
  geometry_ = proxiesListGeometry(shown, columns_, headerHeight, cardHeight);
  // The cards leave 4 on each side: their grid reaches 4 past the headers'
  // edges, so card and header edges line up.
  const int inset = int(kGap / 2);
  const int gridWidth = inner + 2 * inset;
  // Whole pixels, rounded down: a grid width of 602 with 3 columns gives cells 200 wide. The gap
  // between cards is part of the cell's height.
  const QSize cell((gridWidth - 2) / columns_, int(cardHeight + kGap));
  for (qsizetype i = 0; i < blocks_.size(); ++i) {
    const Block& block = *blocks_.at(i);
    const int top = kPadding + int(geometry_.headerOffsets.at(i));
    block.header->setGeometry(kPadding, top, inner, int(headerHeight));
    if (!block.grid) continue;
    // Rounded up as in proxiesListGeometry, so 5 nodes in 2 columns take 3 rows. The grid shows no
    // scroll bars and must be tall enough for all its rows.
    const int rows = (block.model->rowCount() + columns_ - 1) / columns_;
    block.delegate->setCellSize(cell);
    block.grid->setGridSize(cell);
    block.grid->setProperty("columns", columns_);
    block.grid->setGeometry(kPadding - inset, top + int(headerHeight + kGap), gridWidth, rows * cell.height());
    block.grid->doItemsLayout();
  }
  content_->resize(width, int(geometry_.height) + 2 * kPadding);
  // A sticky header already in use is moved to the new geometry; before the first scroll there is
  // none to move.
  if (stickyShown_) updateSticky();
}

// Run after each scroll. The header is remade only when another group reaches the top; otherwise
// it is just moved.
void ProxiesListView::updateSticky() {
  stickyShown_ = true;
  const double headerHeight = proxyGroupHeaderHeight();
  const StickyHeaderInfo info =
      stickyHeaderAt(geometry_.headerOffsets, verticalScrollBar()->value(), headerHeight);
  if (blocks_.isEmpty()) {
    delete stickyHeader_;
    sticky_ = info;
    return;
  }
  // A scroll position before the first header falls back to the first group.
  const int index = info.index < 0 || info.index >= blocks_.size() ? 0 : info.index;
  const QString name = blocks_.at(index)->name;
  if (!stickyHeader_ || stickyHeader_->groupName() != name) {
    delete stickyHeader_;
    const std::optional<Group> group = groupNamed(name);
    // The name comes from blocks_, which rebuild() fills from the same groups_ that groupNamed()
    // searches, so the group is found. The viewport is the parent, so the header does not scroll
    // with the content.
    stickyHeader_ = new ProxyGroupHeader(*group, groupLineText(derived_, name, standIns_),
                                         blocks_.at(index)->header->unfolded(), false, headerActions(), viewport());
    if (delayTests_) stickyHeader_->setTesting(delayTests_->isRunning(name, blocks_.at(index)->url));
    stickyHeader_->show();
  }
  sticky_ = info;
  // The push moves the header up past the viewport's edge, where it is clipped as the next header
  // takes its place.
  stickyHeader_->setGeometry(kPadding, kPadding - int(info.pushUp), viewport()->width() - 2 * kPadding,
                             int(headerHeight));
  stickyHeader_->raise();
}

// Hands new delays to the models of the open groups, keeping the grids and the scroll position.
void ProxiesListView::applyDelays() {
  const DelayTable delays = state_.delayDataSourceProvider.value();
  for (const auto& block : blocks_)
    if (block->model) block->model->applyDelays(delays);
}

void ProxiesListView::refreshMarks() {
  // The headers name the chosen line as soon as the choice is stored, not
  // when the core's groups are read again.
  for (const auto& block : blocks_) {
    if (block->model) markGroupNodes(block->model, derived_, groupNamed(block->name), standIns_);
    block->header->setSelected(groupLineText(derived_, block->name, standIns_));
  }
  if (stickyHeader_) stickyHeader_->setSelected(groupLineText(derived_, stickyHeader_->groupName(), standIns_));
}

void ProxiesListView::setStandIns(LineStandIns standIns) {
  if (standIns == standIns_) return;
  standIns_ = std::move(standIns);
  refreshMarks();
}

// A test is known by group name and URL together. The sticky header has no URL of its own, so it
// borrows that of the block with the same name.
void ProxiesListView::refreshTesting() {
  if (!delayTests_) return;
  for (const auto& block : blocks_) block->header->setTesting(delayTests_->isRunning(block->name, block->url));
  if (stickyHeader_)
    for (const auto& block : blocks_)
      if (block->name == stickyHeader_->groupName())
        stickyHeader_->setTesting(delayTests_->isRunning(block->name, block->url));
}

// Scrolls first, while geometry_ still describes the old folds, then flips the fold, stores it in
// the profile and rebuilds.
void ProxiesListView::toggle(const QString& group) {
  QScrollBar* bar = verticalScrollBar();
  const qsizetype at = std::find_if(blocks_.cbegin(), blocks_.cend(),
                                    [&group](const auto& block) { return block->name == group; }) -
                       blocks_.cbegin();
  // When everything fits without scrolling, or the group is not among the blocks, the top counts
  // as 0.
  const double top = bar->maximum() > 0 && at < geometry_.headerOffsets.size() ? geometry_.headerOffsets.at(at) : 0;
  if (const std::optional<double> target =
          foldKeepInViewOffset(top, proxyGroupHeaderHeight(), bar->value(), viewport()->height()))
    bar->setValue(std::clamp(int(std::lround(*target)), bar->minimum(), bar->maximum()));
  OrderedSet<QString> unfold = unfoldSet();
  // remove() tells whether the group was in the set, so this one line both folds an open group and
  // opens a folded one.
  if (!unfold.remove(group)) unfold.insert(group);
  // Set before rebuild(), which reads the folds through unfoldSet().
  pending_ = unfold;
  changeCurrentProfile(&state_, ports_, [unfold](Profile& profile) { profile.unfoldSet = unfold; });
  rebuild();
  QPointer<ProxiesListView> self(this);
  // The rebuild dropped the sticky header. It is made again on the next turn of the event loop,
  // after the handler that led here has returned.
  QTimer::singleShot(0, this, [self] { if (self) self->updateSticky(); });
}

// Scrolls to the selected node's row in the group. An unknown group is ignored, and a folded one
// is passed on with an empty node list.
void ProxiesListView::locate(const QString& group) {
  const qsizetype at = std::find_if(blocks_.cbegin(), blocks_.cend(),
                                    [&group](const auto& block) { return block->name == group; }) -
                       blocks_.cbegin();
  if (at >= blocks_.size()) return;
  const Block& block = *blocks_.at(at);
  const QList<Proxy> nodes = block.model ? block.model->nodes() : QList<Proxy>();
  const QString selected = derived_.getSelectedProxyNameProvider.member(group).value().value_or(QString());
  const double target = geometry_.headerOffsets.at(at) + kGap +
                        selectedProxyScrollOffset(nodes, selected, columns_, cardHeightOf(state_.proxiesStyleSettingProvider.value().cardType));
  QScrollBar* bar = verticalScrollBar();
  auto* animation = new QPropertyAnimation(bar, "value", this);
  animation->setDuration(300);
  animation->setEasingCurve(QEasingCurve::InCubic);
  // Limited to the scroll bar's range, since a group near the end may not be able to reach the
  // top. With no start value set, the animation begins at the current position.
  animation->setEndValue(std::clamp(int(std::lround(target)), bar->minimum(), bar->maximum()));
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// The pointers are good until the next rebuild, which deletes these headers.
QList<ProxyGroupHeader*> ProxiesListView::headers() const {
  QList<ProxyGroupHeader*> out;
  for (const auto& block : blocks_) out << block->header;
  return out;
}

ProxyGroupHeader* ProxiesListView::header(const QString& group) const {
  for (const auto& block : blocks_)
    if (block->name == group) return block->header;
  return nullptr;
}

ProxyGroupHeader* ProxiesListView::stickyHeader() const { return stickyHeader_; }

// Null for an unknown group, and also for one that is folded or empty; gridOf() answers the same
// way.
ProxyNodeModel* ProxiesListView::modelOf(const QString& group) const {
  for (const auto& block : blocks_)
    if (block->name == group) return block->model;
  return nullptr;
}

QListView* ProxiesListView::gridOf(const QString& group) const {
  for (const auto& block : blocks_)
    if (block->name == group) return block->grid;
  return nullptr;
}

// The width decides the column count, so the blocks are placed again; the nodes and their order
// stay.
void ProxiesListView::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  place();
}

// The base class moves the content first; the sticky header is then set from the new scroll
// position.
void ProxiesListView::scrollContentsBy(int dx, int dy) {
  QScrollArea::scrollContentsBy(dx, dy);
  updateSticky();
}

}  // namespace quorvex
