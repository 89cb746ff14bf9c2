/*
 * Gives the shop's seat views their labels, tinted notice boxes, padded cards and the ways to open
 * and close sheets and sub-pages. Colours and fonts are read from the current theme when a widget
 * is built or painted. pushShopSubPage and popShopSubPage belong together: the first picks a
 * shell, a navigator or a separate window, and the second finds out again which way the page has
 * to leave.
 */
#include "screens/shop/seat_view_kit.h"

#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "shell/navigation/app_shell.h"
#include "shell/navigation/page_navigator.h"
#include "shop/shop_records.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/page/sheets.h"
#include "ui_common/views/cards.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {


// Replaces any style sheet the widget had. The HexArgb form keeps the colour's alpha.
void tintText(QWidget* widget, const QColor& colour) {
  widget->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name(QColor::HexArgb)));
}

QLabel* seatLabel(const QString& text, TextRole role, QWidget* parent, bool bold) {
  auto* label = plainLabel(text, parent);
  QFont font = Theme::current().font(role);
  if (bold) font.setWeight(QFont::DemiBold);
  label->setFont(font);
  label->setWordWrap(true);
  return label;
}

namespace {
// The return after the switch covers a value outside the enum.
StatusColor toneColour(NoticeTone tone) {
  const StatusColors s = statusColorsFor(Theme::current().scheme());
  switch (tone) {
    case NoticeTone::info: return s.info;
    case NoticeTone::warning: return s.warning;
    case NoticeTone::danger: return s.danger;
    case NoticeTone::success: return s.success;
  }
  return s.info;
}
}  // namespace

NoticeBox::NoticeBox(NoticeTone tone, QWidget* parent) : QWidget(parent), tone_(tone) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(space::md, space::md, space::md, space::md);
  column_->setSpacing(space::sm);
}

QLabel* NoticeBox::addLine(const QString& text, bool bold) {
  QLabel* label = seatLabel(text, TextRole::bodyMedium, this, bold);
  tintText(label, toneColour(tone_).onContainer);
  column_->addWidget(label);
  return label;
}

// The tone's colour is looked up at each paint, so a repaint after a theme change uses the new
// fill.
void NoticeBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(toneColour(tone_).container);
  p.drawRoundedRect(rect(), radius::sm, radius::sm);
}

void padSeatCard(SharedCard* card) {
  card->column()->setContentsMargins(space::lg, space::lg, space::lg, space::lg);
  card->column()->setSpacing(space::sm);
}

SharedCard* seatCard(std::function<void()> onTap) {
  auto* card = new SharedCard(nullptr, std::move(onTap));
  padSeatCard(card);
  return card;
}

// Safe to call from a signal of a widget inside the layout, because deleteLater waits for the
// event loop. Nested layouts are emptied before their item is deleted; otherwise their widgets
// would stay on screen without a layout.
void clearSeatLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    if (QLayout* inner = item->layout()) clearSeatLayout(inner);
    delete item;
  }
}

SheetRoute* openSeatSheet(QWidget* page, const QString& title, QWidget* sheet) {
  auto* area = new QScrollArea;
  QVBoxLayout* body = scrollingColumn(area, QMargins(), 0);
  body->addWidget(sheet);
  // On the sheet's surface, not the page's: the body would stand apart.
  area->setObjectName(QStringLiteral("seatSheetBody"));
  area->setStyleSheet(QStringLiteral("QScrollArea#seatSheetBody, QWidget#scrollBody { background: %1; }")
                          .arg(Theme::current().scheme().surfaceContainerLow.name(QColor::HexArgb)));
  // In a window 1000 high the minimum stops at 800, so a sheet that wants 900 scrolls.
  area->setMinimumHeight(qMin(sheet->sizeHint().height() + space::xxl, page->window()->height() * 8 / 10));
  return openSheet(page, SheetType::bottomSheet, title, area);
}

// The search starts at `from` itself. A null `from` skips both lookups and ends in a window of 720
// by 900.
void pushShopSubPage(QWidget* from, QWidget* page) {
  for (QWidget* w = from; w; w = w->parentWidget())
    if (auto* shell = qobject_cast<AppShell*>(w)) {
      shell->pushSubPage(page);
      return;
    }
  if (PageNavigator* navigator = from ? PageNavigator::of(from) : nullptr) {
    navigator->push(page);
    return;
  }
  // Without a shell (a test, a screenshot) the page is a window of its own.
  page->setParent(nullptr);
  // popShopSubPage depends on this: for a page without a parent it calls close(), which then also
  // deletes it.
  page->setAttribute(Qt::WA_DeleteOnClose);
  page->resize(from ? from->window()->size() : QSize(720, 900));
  page->show();
}

void popShopSubPage(QWidget* page) {
  // Pops just when this page is on top, as pop() would otherwise take away a different page.
  if (PageNavigator* navigator = PageNavigator::of(page); navigator && navigator->top() == page) {
    navigator->pop();
    return;
  }
  if (!page->parentWidget()) page->close();
  else page->deleteLater();
}

}  // namespace quorvex
