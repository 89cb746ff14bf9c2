/*
 * Asks two yes/no questions as coroutines: whether to reset the local data, and whether to clear a
 * corrupt cache. For the first, a builder makes the card inside a dialog route, the buttons close
 * the route with true or false, and the awaiting coroutine folds that result to a bool. Nothing is
 * deleted here; the caller acts on the answer.
 */
#include "screens/diagnostics/reset_local_data_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

QWidget* buildResetLocalDataDialog(DialogRoute& route) {
  auto* content = new QWidget;
  auto* box = new QVBoxLayout(content);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(space::md);
  auto* text = plainLabel(localizedMessage(
      QStringLiteral("This does not fix network problems; it clears the local configuration and the sign-in, so you "
                     "will need to sign in again. Your account and plan are not affected.\n\nUse it only when the "
                     "app is stuck or cannot be entered."),
      QStringLiteral("localRescueResetBody")));
  text->setObjectName(QStringLiteral("resetLocalDataText"));
  text->setWordWrap(true);
  text->setFont(Theme::current().font(TextRole::bodyMedium));
  text->setProperty("textRole", QStringLiteral("muted"));
  // A word-wrapped label can shrink to a very narrow column, so this floor keeps the long text
  // readable.
  text->setMinimumWidth(300);
  box->addWidget(text);
  auto* card = new DialogCard(localizedMessage(QStringLiteral("Reset local data?"), QStringLiteral("localRescueResetTitle")),
                              content);
  // Both handlers hold the route weakly, so a press that arrives after the route is gone does
  // nothing.
  QPointer<DialogRoute> r(&route);
  card->addAction(localizedMessage(QStringLiteral("Cancel"), QStringLiteral("cancel")), [r] {
    if (r) r->close(false);
  })->setObjectName(QStringLiteral("resetLocalDataCancel"));
  QPushButton* confirm = card->addAction(
      localizedMessage(QStringLiteral("Confirm reset"), QStringLiteral("localRescueResetConfirm")), [r] {
        if (r) r->close(true);
      });
  confirm->setProperty("kind", QStringLiteral("filled"));
  confirm->setObjectName(QStringLiteral("resetLocalDataConfirm"));
  return card;
}

QCoro::Task<bool> showResetLocalDataDialog(QPointer<QWidget> context) {
  std::function<QWidget*(DialogRoute&)> builder = [](DialogRoute& route) { return buildResetLocalDataDialog(route); };
  auto shown = showAppDialogRoute(std::move(builder), context);
  const std::optional<QVariant> answer = co_await std::move(shown);
  // An empty optional means the dialog ended without a value and counts as no. The && tests that
  // before the QVariant is read, so only an explicit true passes.
  co_return answer && answer->toBool();
}

QCoro::Task<bool> askToClearCorruptCache(QPointer<QWidget> context) {
  auto asking = showTipDialog(context, localizedMessage(QStringLiteral("The cache is corrupt. Do you want to clear it?"),
                                                        QStringLiteral("cacheCorrupt")),
                              nullptr, localizedMessage(QStringLiteral("Notice"), QStringLiteral("tip")));
  const std::optional<bool> answer = co_await std::move(asking);
  // Yes gives true, no gives false, and a dialog closed without an answer also gives false.
  co_return answer.value_or(false);
}

}  // namespace quorvex
