#include "screens/chain/chain_parts.h"

#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/cards.h"
#include "ui_common/views/small_items.h"

namespace quorvex {

QString cancelText() { return localizedMessage(QStringLiteral("Cancel"), QStringLiteral("cancel")); }
QString deleteText() { return localizedMessage(QStringLiteral("Delete"), QStringLiteral("delete")); }

QLabel* wrapped(const QString& text, TextRole role, bool muted, const QString& name) {
  QLabel* label = roleLabel(text, role, name, muted);
  label->setWordWrap(true);
  return label;
}

SharedCard* card(QWidget* content) {
  auto* c = new SharedCard(content);
  c->column()->setContentsMargins(space::lg, space::lg, space::lg, space::lg);
  return c;
}

}  // namespace quorvex
