#include "screens/proxies/delay_test_button.h"

#include <QPushButton>

#include "l10n/localized_message.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"

namespace quorvex {
namespace {

constexpr int kSide = 56;

QString delayTestText() { return localizedMessage(QStringLiteral("Delay Test"), QStringLiteral("delayTest")); }

}  // namespace

QPushButton* makeDelayTestButton() {
  auto* button = new QPushButton;
  button->setObjectName(QStringLiteral("delayTestButton"));
  button->setCursor(Qt::PointingHandCursor);
  button->setToolTip(delayTestText());
  styleDelayTestButton(button, false);
  // A new colour scheme (seed colour, brightness) repaints it in the new tones.
  QObject::connect(&Theme::current(), &Theme::changed, button,
                   [button] { styleDelayTestButton(button, !button->isEnabled()); });
  return button;
}

void styleDelayTestButton(QPushButton* button, bool testing) {
  // One square size in both states: the page places the button once, by
  // its corner, so a wider running state would run past the window edge.
  button->setEnabled(!testing);
  const ColorScheme& scheme = Theme::current().scheme();
  button->setIcon(icon(IconName::networkCheck, scheme.onPrimaryContainer, 22));
  button->setText(QString());
  // The size is in the sheet too: the client's sheet gives every button a
  // minimum height, and its polish would otherwise shrink this one to it.
  button->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%2;border-radius:%5px;padding:0;"
                                       "min-width:%4px;max-width:%4px;min-height:%4px;max-height:%4px;}"
                                       "QPushButton:disabled{background:%3;}")
                            .arg(scheme.primaryContainer.name(), scheme.onPrimaryContainer.name(),
                                 scheme.surfaceContainerHighest.name())
                            .arg(kSide)
                            .arg(radius::lg));
  button->setFixedSize(kSide, kSide);
}

}  // namespace quorvex
