#pragma once
// Page content for the shell's screenshots (kit pages).
#include <QSize>
#include <QWidget>

namespace quorvex::shots {

// A page for a destination: kit galleries stand in for the screens.
QWidget* shellPage(const QString& label, QSize size);
// A sub-page with a back arrow, as settings entries open.
QWidget* shellSubPage();

}  // namespace quorvex::shots
