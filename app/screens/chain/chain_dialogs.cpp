#include "screens/chain/chain_dialogs.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

QCoro::Task<bool> askChainQuestion(QPointer<QWidget> context, ChainQuestion question) {
  std::function<QWidget*(DialogRoute&)> builder = [question](DialogRoute& route) {
    auto* content = new QWidget;
    auto* box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(space::md);
    auto* text = plainLabel(question.body);
    text->setObjectName(QStringLiteral("questionText"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setFont(Theme::current().font(TextRole::bodyMedium));
    text->setProperty("textRole", QStringLiteral("muted"));
    text->setMinimumWidth(300);
    box->addWidget(text);
    auto* card = new DialogCard(question.title, content);
    card->setObjectName(question.objectName);
    QPointer<DialogRoute> r(&route);
    QPushButton* no = card->addAction(question.no, [r] {
      if (r) r->close(false);
    });
    no->setObjectName(QStringLiteral("noButton"));
    QPushButton* yes = card->addAction(question.yes, [r] {
      if (r) r->close(true);
    });
    yes->setObjectName(QStringLiteral("yesButton"));
    (question.yesFilled ? yes : no)->setProperty("kind", QStringLiteral("filled"));
    return card;
  };
  auto shown = showAppDialogRoute(std::move(builder), context);
  const std::optional<QVariant> answer = co_await std::move(shown);
  co_return answer && answer->toBool();
}

}  // namespace quorvex
