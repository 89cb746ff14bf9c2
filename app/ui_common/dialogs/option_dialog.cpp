/*
 * Builds a card with one radio row for each option inside a scroll area, shows it on a dialog
 * route and hands back the chosen value. Tapping a row closes the route with its option, and that
 * value travels through the awaited route to the caller of the coroutine. The option list and the
 * general scrolling shell both take their size limits from the same window-based bounds.
 */
#include "ui_common/dialogs/option_dialog.h"

#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "ui_common/rows/list_item.h"

namespace quorvex {

QWidget* buildOptionDialog(DialogRoute& route, const OptionDialogSpec& spec) {
  auto* list = new QWidget;
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 8, 0, 8);
  column->setSpacing(0);
  // Row callbacks hold a guarded pointer, so a tap that arrives after the route is destroyed does
  // nothing.
  QPointer<DialogRoute> r(&route);
  ListItem* currentRow = nullptr;
  for (const QVariant& option : spec.options) {
    ListItem::Spec row;
    row.title = spec.textOf ? spec.textOf(option) : option.toString();
    row.inset = {12, 0, 16, 0};
    row.minVerticalInset = 8;
    auto* item = new ListItem(row, RadioOption{option, spec.current, [r](QVariant v) {
                                                 if (r) r->close(v);
                                               }});
    item->setObjectName(QStringLiteral("optionRow"));
    column->addWidget(item);
    // With equal options in the list, the last one becomes the scroll target.
    if (option == spec.current) currentRow = item;
  }
  auto* scroll = new QScrollArea;
  scroll->setWidget(list);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  const QSize bounds = scrollableDialogContentBounds(route.size());
  scroll->setFixedWidth(std::max(bounds.width(), 280));
  // The box fits the list up to the bounds, which count as at least 120 here. In a window 400 high
  // the bound is 360: a list of 200 gives 200, a list of 900 gives 360.
  scroll->setFixedHeight(std::min(list->sizeHint().height(), std::max(bounds.height(), 120)));
  auto* card = new DialogCard(spec.title, scroll);
  if (currentRow) {
    QPointer<QScrollArea> s(scroll);
    QPointer<ListItem> target(currentRow);
    // Deferred to the event loop because the rows have no final geometry until the card is laid
    // out. The scroll area as context drops the call if it is destroyed first.
    QTimer::singleShot(0, scroll, [s, target] {
      if (s && target) s->ensureWidgetVisible(target);
    });
  }
  return card;
}

QCoro::Task<std::optional<QVariant>> showOptionDialog(OptionDialogSpec spec, QPointer<QWidget> routeContext) {
  std::function<QWidget*(DialogRoute&)> builder = [spec](DialogRoute& route) {
    return buildOptionDialog(route, spec);
  };
  auto result = co_await showAppDialogRoute(std::move(builder), routeContext);
  co_return result;
}

QSize scrollableDialogContentBounds(QSize window) {
  // A 320 x 700 window gives 280 x 500; a window 30 wide gives width 0.
  return {std::max(0, std::min(window.width() - 40, 300)), std::max(0, std::min(window.height() - 40, 500))};
}

DialogCard* buildScrollableDialogShell(const QString& title, QWidget* content, QSize window) {
  auto* scroll = new QScrollArea;
  scroll->setWidget(content);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  const QSize bounds = scrollableDialogContentBounds(window);
  scroll->setFixedWidth(bounds.width());
  scroll->setMaximumHeight(std::max(0, bounds.height()));
  return new DialogCard(title, scroll);
}

}  // namespace quorvex
