#pragma once
// The kit's buttons. The look of each kind lives in the theme's style sheet
// (the "kind" property); a maker sets the kind, the name, the hand cursor and
// the press callback.
//
//   row->addWidget(filledButton(localizedMessage("Save", "save"), QStringLiteral("save"), [this] { save(); }));
#include <QPushButton>
#include <QString>
#include <QToolButton>
#include <functional>

#include "ui_common/theme/icons.h"
#include "ui_common/theme/tokens.h"

namespace quorvex {

enum class ButtonKind { filled, tonal, outlined, text };

QPushButton* makeButton(ButtonKind kind, const QString& text, const QString& objectName = {},
                        std::function<void()> onPressed = {});

QPushButton* filledButton(const QString& text, const QString& objectName, std::function<void()> onPressed);
QPushButton* tonalButton(const QString& text, const QString& objectName, std::function<void()> onPressed);
QPushButton* outlinedButton(const QString& text, const QString& objectName, std::function<void()> onPressed);
QPushButton* textButton(const QString& text, const QString& objectName, std::function<void()> onPressed);

// A filled or outlined button in a colour of its own (a status or a category
// accent) instead of the primary; a disabled one keeps the kit's look.
void tintButton(QPushButton* button, const StatusColor& tone);

// A round icon button; the tooltip doubles as its accessible name.
QToolButton* iconButton(IconName icon, const QString& tooltip, std::function<void()> onPressed, int iconSize = 20);

}  // namespace quorvex
