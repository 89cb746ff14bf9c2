#pragma once
// What both chain pages build from: the shared button texts, a wrapping
// label and a card with the pages' padding.
#include <QLabel>
#include <QString>

#include "ui_common/theme/theme.h"

namespace quorvex {

class SharedCard;

QString cancelText();
QString deleteText();
QLabel* wrapped(const QString& text, TextRole role, bool muted = false, const QString& name = {});
SharedCard* card(QWidget* content);

}  // namespace quorvex
