#include "screens/proxies/delay_test_button.h"

#include <QPushButton>

#include "l10n/localized_message.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"

namespace quorvex {
namespace {

QString delayTestText() { return localizedMessage(QStringLiteral("Delay Test"), QStringLiteral("delayTest")); }

}  // namespace

QPushButton* makeDelayTestButton() {
  auto* button = new QPushButton;
  button->setObjectName(QStringLiteral("delayTestButton"));
  button->setCursor(Qt::PointingHandCursor);
  button->setToolTip(delayTestText());
  styleDelayTestButton(button, false);
  return button;
}

void styleDelayTestButton(QPushButton* button, bool testing) {
  button->setEnabled(!testing);
  const ColorScheme& scheme = Theme::current().scheme();
  button->setIcon(icon(IconName::networkCheck, scheme.onPrimaryContainer, 22));
  button->setText(testing ? delayTestText() : QString());
  button->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%2;border-radius:16px;padding:%3;"
                                       "font-weight:600;}QPushButton:disabled{color:%2;}")
                            .arg(scheme.primaryContainer.name(), scheme.onPrimaryContainer.name(),
                                 testing ? QStringLiteral("0 20px") : QStringLiteral("0")));
  button->setFixedHeight(56);
  if (testing) {
    button->setMinimumWidth(56);
    button->setMaximumWidth(QWIDGETSIZE_MAX);
    button->adjustSize();
  } else {
    button->setFixedWidth(56);
  }
}

}  // namespace quorvex
