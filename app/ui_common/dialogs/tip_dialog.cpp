/*
 * Builds a message card with a scrolling text box and one or two buttons, and shows it as an
 * awaitable question. The buttons close the route with a bool, which the coroutine unpacks, while
 * a route closed without a value stays none. The card is sized by hand from the height of the
 * wrapped text, as the scroll area is told not to resize its content.
 */
#include "ui_common/dialogs/tip_dialog.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include "l10n/localized_message.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

QWidget* buildTipDialog(DialogRoute& route, const std::optional<QString>& title, const QString& message,
                        bool showCancel, const std::optional<QString>& confirmLabel,
                        const std::optional<QString>& cancelLabel) {
  auto* text = plainLabel(message);
  text->setObjectName(QStringLiteral("tipMessage"));
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text->setFont(Theme::current().font(TextRole::bodyMedium));
  text->setProperty("textRole", QStringLiteral("muted"));
  // 292, which is 8 less than the scroll area. The horizontal bar is off, so wider text could not
  // be reached by one.
  text->setFixedWidth(300 - 8);
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("tipScroll"));
  scroll->setWidget(text);
  scroll->setWidgetResizable(false);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  // Word wrap makes the height depend on the width, so it is measured at the same 292 the label
  // gets. The explicit resize is needed because the scroll area leaves the label's size alone.
  const int textHeight = text->heightForWidth(300 - 8);
  text->resize(300 - 8, textHeight);
  scroll->setFixedWidth(300);
  // A text 120 high gets a box of 120; one 900 high gets 200 and scrolls.
  scroll->setFixedHeight(std::clamp(textHeight, 0, 200));
  auto* card = new DialogCard(title.value_or(localizedMessage(QStringLiteral("Notice"), QStringLiteral("tip"))), scroll);
  // The buttons may fire after the route is gone; the guarded pointer then makes them do nothing.
  QPointer<DialogRoute> r(&route);
  if (showCancel)
    card->addAction(cancelLabel.value_or(localizedMessage(QStringLiteral("Cancel"), QStringLiteral("cancel"))), [r] {
      if (r) r->close(false);
    });
  card->addAction(confirmLabel.value_or(localizedMessage(QStringLiteral("Confirm"), QStringLiteral("confirm"))), [r] {
    if (r) r->close(true);
  });
  return card;
}

QCoro::Task<std::optional<bool>> showTipDialog(QPointer<QWidget> context, QString message,
                                               QPointer<QWidget> routeContext, std::optional<QString> title,
                                               bool showCancel, std::optional<QString> confirmLabel,
                                               std::optional<QString> cancelLabel) {
  // Named locals: temporaries inside a co_await expression are not safe with
  // every compiler this builds with.
  std::function<QWidget*(DialogRoute&)> builder = [title, message, showCancel, confirmLabel,
                                                   cancelLabel](DialogRoute& route) {
    return buildTipDialog(route, title, message, showCancel, confirmLabel, cancelLabel);
  };
  // The route context wins over the general one. When both are null or already destroyed, the
  // route is asked for with a null host.
  QPointer<QWidget> host = routeContext ? routeContext : context;
  const auto result = co_await showAppDialogRoute(std::move(builder), host);
  // Keeps dismissal apart from Cancel: a plain toBool would need a value, and false already means
  // Cancel.
  if (!result) co_return std::nullopt;
  co_return result->toBool();
}

}  // namespace quorvex
