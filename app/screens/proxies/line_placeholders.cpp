/*
 * Builds the widget that stands in for an empty line list: a spinner or search icon, a title and a
 * hint, centred in a column. The kind selects the icon and texts in a switch, and the shared code
 * after it creates the two labels.
 */
#include "screens/proxies/line_placeholders.h"

#include <QLabel>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/plain_text.h"
#include "ui_common/views/rotating_icon.h"

namespace quorvex {

namespace {

// The user's search text, shown back as typed but bounded.
constexpr int kKeywordLimit = 60;

}  // namespace

QWidget* linePlaceholder(LinePlaceholderKind kind, const QString& keyword) {
  // Created without a parent, so the caller must place it in a layout or delete it. The spinners
  // below are its children and go with it.
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(space::xxl, space::xxxl, space::xxl, space::xxxl);
  // Together with the stretch at the end, the one added below keeps the content in the vertical
  // middle.
  column->setSpacing(space::md);
  column->addStretch();
  const QColor muted = Theme::current().scheme().onSurfaceVariant;
  QString title, hint;
  // Each case adds its own icon first, so it lands above the labels, and fills both title and hint
  // for the code below.
  switch (kind) {
    case LinePlaceholderKind::loading: {
      auto* ring = new RotatingIcon(IconName::refresh, 32, box);
      ring->setSpinning(true);
      column->addWidget(ring, 0, Qt::AlignHCenter);
      title = localizedMessage(QStringLiteral("Loading lines…"), QStringLiteral("proxiesLoading"));
      hint = localizedMessage(QStringLiteral("It may take 30 seconds to a minute on the first sign-in or a slow network"),
                              QStringLiteral("proxiesLoadingHint"));
      break;
    }
    case LinePlaceholderKind::preparing: {
      auto* ring = new RotatingIcon(IconName::refresh, 24, box);
      ring->setSpinning(true);
      column->addWidget(ring, 0, Qt::AlignHCenter);
      title = localizedMessage(QStringLiteral("Preparing the subscription configuration"), QStringLiteral("proxiesPreparing"));
      hint = localizedMessage(QStringLiteral("Please wait; the lines load by themselves"), QStringLiteral("proxiesPreparingHint"));
      break;
    }
    case LinePlaceholderKind::noMatch: {
      auto* icon = plainLabel();
      icon->setPixmap(iconPixmap(IconName::search, muted, 48, box->devicePixelRatioF()));
      column->addWidget(icon, 0, Qt::AlignHCenter);
      title = localizedMessage(QStringLiteral("No matching lines"), QStringLiteral("proxiesNoMatch"));
      // A search text of 75 characters is handed over as its first 60, so a long paste cannot fill
      // the page.
      hint = localizedMessage(QStringLiteral("No match for \"{x}\"; try another keyword"), QStringLiteral("proxiesNoMatchHint"),
                              {keyword.left(kKeywordLimit)});
      break;
    }
  }
  QLabel* head = plainLabel(title);
  head->setObjectName(QStringLiteral("linePlaceholderTitle"));
  head->setAlignment(Qt::AlignCenter);
  head->setWordWrap(true);
  head->setFont(Theme::current().font(TextRole::titleSmall));
  column->addWidget(head);
  QLabel* below = plainLabel(hint);
  below->setObjectName(QStringLiteral("linePlaceholderHint"));
  below->setAlignment(Qt::AlignCenter);
  below->setWordWrap(true);
  below->setFont(Theme::current().font(TextRole::bodySmall));
  below->setProperty("textRole", QStringLiteral("muted"));
  column->addWidget(below);
  column->addStretch();
  // Lets a caller read which text is shown without searching for the label.
  box->setProperty("label", title);
  return box;
}

}  // namespace quorvex
