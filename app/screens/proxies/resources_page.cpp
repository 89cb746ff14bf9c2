/*
 * Stacks ready-made row widgets in a frameless scroll area and wraps them in a titled page without
 * search.
 */
#include "screens/proxies/resources_page.h"

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "ui_common/page/page_scaffold.h"

namespace quorvex {

// The layout reparents each row to the scrolled content, so the page owns them afterwards and a
// widget may appear in the list only once. Three rows get two dividers; an empty list gives a
// blank page.
PageScaffold* buildResourcesPage(const QList<QWidget*>& rows, QWidget* parent) {
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  for (qsizetype i = 0; i < rows.size(); ++i) {
    if (i > 0) {
      auto* divider = new QFrame;
      divider->setObjectName(QStringLiteral("resourcesDivider"));
      divider->setFixedHeight(0);
      column->addWidget(divider);
    }
    column->addWidget(rows[i]);
  }
  // The scroll area stretches the content to its own height, and this takes up the spare space so
  // the rows stay at the top.
  column->addStretch();
  scroll->setWidget(content);
  auto* page = new PageScaffold(localizedMessage("Resources", "resources"), scroll, parent);
  page->setObjectName(QStringLiteral("resourcesPage"));
  page->setSearchEnabled(false);
  return page;
}

}  // namespace quorvex
