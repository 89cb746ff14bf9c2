#include "screens/shop/shop_dialog_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <algorithm>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/small_items.h"
#include "ui_common/widgets/buttons.h"

namespace quorvex {

DialogCard* buildShopDialogCard(DialogRoute& route, const ShopDialog& dialog) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(space::sm);
  if (!dialog.text.isEmpty()) column->addWidget(roleLabel(dialog.text, TextRole::bodyMedium, QStringLiteral("shopDialogText")));
  if (!dialog.hint.isEmpty())
    column->addWidget(roleLabel(dialog.hint, TextRole::bodySmall, QStringLiteral("shopDialogHint"), true));
  // A fixed width lets the wrapped text take its real height; a text taller
  // than the window scrolls.
  const int width = std::clamp(route.width() - 2 * (space::xxxl + space::xxl), 240, 440);
  content->setFixedWidth(width);
  content->adjustSize();
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(false);
  scroll->setWidget(content);
  scroll->setFixedWidth(width);
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  int height = 0;
  const QList<QLabel*> labels = content->findChildren<QLabel*>();
  for (QLabel* label : labels) height += label->heightForWidth(width);
  height += column->spacing() * std::max<qsizetype>(0, labels.size() - 1);
  content->setFixedHeight(height);
  const int tallest = std::max(120, route.height() - 220);
  scroll->setFixedHeight(std::min(height, tallest));
  auto* card = new DialogCard(dialog.title, scroll);
  QPointer<DialogRoute> guard(&route);
  for (qsizetype i = 0; i < dialog.buttons.size(); ++i) {
    const ShopDialogButton& b = dialog.buttons[i];
    const QString id = b.id;
    auto press = [guard, id] {
      if (guard) guard->close(QVariant(id));
    };
    const bool last = i == dialog.buttons.size() - 1;
    QPushButton* button = last ? filledButton(b.text, QStringLiteral("shopDialog-") + id, press)
                               : textButton(b.text, QStringLiteral("shopDialog-") + id, press);
    card->actions()->addWidget(button);
  }
  return card;
}

QCoro::Task<std::optional<QString>> showShopDialog(QPointer<QWidget> context, ShopDialog dialog) {
  auto showing = showAppDialogRoute([dialog](DialogRoute& route) { return buildShopDialogCard(route, dialog); },
                                    context);
  const std::optional<QVariant> result = co_await std::move(showing);
  if (!result) co_return std::nullopt;
  co_return result->toString();
}

QString paidNoticeBody(const QString& prefix, const QString& suffix) {
  // Linux has no in-place restart: the client is quit and opened again.
  const QString restart = localizedMessage(QStringLiteral("quit the client and open it again"), QStringLiteral("shopPaidRestartHint"));
  return prefix +
         localizedMessage(QStringLiteral("Paid; please do not buy again. "), QStringLiteral("shopPaidNoRepeat")) +
         localizedMessage(QStringLiteral("Without a \"Lines\" page, %1; if it never connects, disconnect first, tap the sync "
                                         "icon on the \"Lines\" page and connect again; if the account is not updated, tap "
                                         "the refresh icon on the account card of the home page (dashboard); a new plan may "
                                         "take a minute or two to take effect."),
                          QStringLiteral("shopPaidAdvice"))
             .arg(restart) +
         suffix;
}

ShopDialog paidNoticeDialog(std::optional<QString> body, const QString& prefix, const QString& suffix) {
  ShopDialog d;
  d.kind = ShopDialogKind::pendingResult;
  d.title = localizedMessage(QStringLiteral("Payment received"), QStringLiteral("shopPaidNoticeTitle"));
  d.text = body ? *body : paidNoticeBody(prefix, suffix);
  d.buttons = {{QStringLiteral("ok"), localizedMessage(QStringLiteral("Got it"), QStringLiteral("shopGotIt"))}};
  return d;
}

}  // namespace quorvex
