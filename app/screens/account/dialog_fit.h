#pragma once
// Sizes a dialog card whose texts wrap: the layout's height for the chosen
// width (labels that wrap have no useful size hint of their own), kept
// inside the window and centred over it.
#include <QWidget>

namespace quorvex {

void fitDialogCard(QWidget* card, int preferredWidth);

}  // namespace quorvex
