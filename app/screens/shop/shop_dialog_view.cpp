#include "screens/shop/shop_dialog_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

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
  auto* card = new DialogCard(dialog.title, content);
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

}  // namespace quorvex
