/*
 * Builds push buttons and icon buttons ready to be placed in a layout. The four named makers hand
 * their arguments to one shared maker, which records the kind as a dynamic property for the style
 * sheet to match. Tinting reads that property back, so it belongs after the making. The buttons
 * are created without a parent, so the caller has to put them in a layout or widget that will own
 * them.
 */
#include "ui_common/widgets/buttons.h"
#include "ui_common/views/plain_text.h"

#include "ui_common/theme/theme.h"

namespace quorvex {

namespace {

// A text button has no name, which makes makeButton() leave the property unset. The return after
// the switch covers a value outside the enum.
const char* kindName(ButtonKind kind) {
  switch (kind) {
    case ButtonKind::filled: return "filled";
    case ButtonKind::tonal: return "tonal";
    case ButtonKind::outlined: return "outlined";
    case ButtonKind::text: return nullptr;
  }
  return nullptr;
}

}  // namespace

// Sets a style sheet on the button itself, replacing one set there before. An outlined button
// takes the tone for edge and text and its container colour on hover; any other kind is filled
// with the tone and takes onColor for its text.
void tintButton(QPushButton* button, const StatusColor& tone) {
  const QString colour = tone.color.name(QColor::HexArgb);
  // The widget's own rules win over the theme's; only the enabled state is
  // coloured, so the theme's disabled look stays.
  if (button->property("kind").toString() == QStringLiteral("outlined")) {
    button->setStyleSheet(QStringLiteral("QPushButton:enabled { border: 1px solid %1; color: %1; }"
                                         "QPushButton:enabled:hover { background: %2; }")
                              .arg(colour, tone.container.name(QColor::HexArgb)));
  } else {
    // HexArgb keeps the alpha of each colour, which a plain name() would drop.
    button->setStyleSheet(QStringLiteral("QPushButton:enabled { background: %1; color: %2; }"
                                         "QPushButton:enabled:hover { background: %3; }")
                              .arg(colour, tone.onColor.name(QColor::HexArgb),
                                   blend(tone.color, tone.onColor, 0.08).name(QColor::HexArgb)));
  }
}

// An empty objectName or an empty callback is skipped, so both can be left out.
QPushButton* makeButton(ButtonKind kind, const QString& text, const QString& objectName,
                        std::function<void()> onPressed) {
  auto* b = new QPushButton(text);
  if (!objectName.isEmpty()) b->setObjectName(objectName);
  if (const char* name = kindName(kind)) b->setProperty("kind", QString::fromLatin1(name));
  b->setCursor(Qt::PointingHandCursor);
  // The button is also the context object, so the connection ends with it. The callback is moved
  // into the lambda; what it captures must live as long as the button can be clicked.
  if (onPressed) QObject::connect(b, &QPushButton::clicked, b, [f = std::move(onPressed)] { f(); });
  return b;
}

QPushButton* filledButton(const QString& text, const QString& objectName, std::function<void()> onPressed) {
  return makeButton(ButtonKind::filled, text, objectName, std::move(onPressed));
}
QPushButton* tonalButton(const QString& text, const QString& objectName, std::function<void()> onPressed) {
  return makeButton(ButtonKind::tonal, text, objectName, std::move(onPressed));
}
QPushButton* outlinedButton(const QString& text, const QString& objectName, std::function<void()> onPressed) {
  return makeButton(ButtonKind::outlined, text, objectName, std::move(onPressed));
}
QPushButton* textButton(const QString& text, const QString& objectName, std::function<void()> onPressed) {
  return makeButton(ButtonKind::text, text, objectName, std::move(onPressed));
}

// The result has no parent, like that of makeButton(), but no kind property either;
// compactIconButton() adds one.
QToolButton* iconButton(IconName icon, const QString& tooltip, std::function<void()> onPressed, int iconSize) {
  auto* b = new QToolButton;
  // The qualified name is needed because the parameter icon hides the function icon(). The
  // scheme's colour is read once, when the button is made.
  b->setIcon(quorvex::icon(icon, Theme::current().scheme().onSurfaceVariant, iconSize));
  b->setIconSize(QSize(iconSize, iconSize));
  b->setToolTip(plainToolTip(tooltip));
  // An icon shows no text, so a screen reader depends on this name; it takes the text as given,
  // not the version prepared for the tooltip.
  b->setAccessibleName(tooltip);
  b->setCursor(Qt::PointingHandCursor);
  if (onPressed) QObject::connect(b, &QToolButton::clicked, b, [f = std::move(onPressed)] { f(); });
  return b;
}

}  // namespace quorvex
