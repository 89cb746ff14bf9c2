#pragma once
// The pages the screenshot program photographs.
#include <QSize>
#include <QString>
#include <QWidget>

namespace quorvex::shots {

// A window of the client's shape: a 40-high title strip over the content.
QWidget* makeWindow(QSize size, QWidget* content);
// Runs the event loop for `ms` so that layouts, timers and fonts settle.
void settle(int ms = 300);
// Saves the window under `file`; false (and a line on stderr) when it could
// not be written.
bool saveShot(QWidget* window, const QString& file);
// Closes the dialogs open over a photographed window, then the window.
void disposeWindow(QWidget* window);

QWidget* swatchPage(QSize size);
QWidget* emptyStatesPage(QSize size);
QWidget* rowsGalleryPage(QSize size);
QWidget* cardsGalleryPage(QSize size);

}  // namespace quorvex::shots
