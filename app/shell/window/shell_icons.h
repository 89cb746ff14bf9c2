#pragma once
// Line icons of the shell (destinations, window buttons), drawn from small
// SVG bodies in the colour asked for.
#include <QColor>
#include <QIcon>
#include <QPixmap>

#include "models/enums/settings_enums.h"

namespace quorvex {

enum class ShellIcon { pin, pinOff, minimize, maximize, restore, close };

QPixmap shellIconPixmap(ShellIcon icon, const QColor& color, int size, qreal dpr = 1.0);
QPixmap pageIconPixmap(PageLabel label, const QColor& color, int size, qreal dpr = 1.0);

}  // namespace quorvex
