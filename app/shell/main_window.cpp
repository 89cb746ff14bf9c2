/*
 * Sets a title bar above the page navigator in a frameless window and turns window activity into
 * named events. Requests to close from the keyboard, the title bar or the window system go to one
 * interceptor, with a label telling where they came from, and its owner decides what happens. With
 * no interceptor set, the window closes in Qt's usual way, except that Ctrl+W does nothing.
 */
#include "shell/main_window.h"

#include <QCloseEvent>
#include <QShortcut>
#include <QVBoxLayout>

#include "shell/navigation/page_navigator.h"
#include "shell/window/render_resume_region.h"
#include "shell/window/title_bar.h"
#include "ui_common/page/overlay_route.h"

namespace quorvex {

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinMaxButtonsHint),
      titleBar_(new TitleBar(this)),
      root_(new PageNavigator(this)) {
  setObjectName(QStringLiteral("mainWindow"));
  setWindowTitle(QStringLiteral("Quorvex"));
  resize(960, 640);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(titleBar_);
  layout->addWidget(root_, 1);
  setWindowCaptionHeight(this, TitleBar::kHeight);
  // renderResume_ is read at each call, so it may be set or replaced after construction.
  new RenderResumeRegion(root_, [this] {
    if (renderResume_) renderResume_();
  });

  // Control+W alone; Qt's key sequence ignores Num Lock and fires on repeats.
  auto* ctrlW = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this);
  ctrlW->setContext(Qt::WindowShortcut);
  // Holding the keys down calls the interceptor again and again, so it must cope with repeated
  // requests.
  ctrlW->setAutoRepeat(true);
  connect(ctrlW, &QShortcut::activated, this, [this] {
    if (intercept_) intercept_(QStringLiteral("ctrl-w"));
  });
  // Quit from any page, dialogs of the window included.
  auto* ctrlQ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
  // Application-wide, so it also works while another window of the client is active; Ctrl+W needs
  // this window.
  ctrlQ->setContext(Qt::ApplicationShortcut);
  connect(ctrlQ, &QShortcut::activated, this, [this] {
    if (intercept_)
      intercept_(QString::fromLatin1(kQuitIntentLabel));
    else
      close();
  });
  connect(titleBar_, &TitleBar::closeRequested, this, [this] {
    if (intercept_)
      intercept_(QStringLiteral("title-bar-close"));
    else
      close();
  });
}

// An empty function gives the window back its plain closing.
void MainWindow::setCloseInterceptor(std::function<void(const QString&)> intercept) {
  intercept_ = std::move(intercept);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (intercept_) {
    // Refusing the event first keeps the window open; hiding it or ending the process is left to
    // the interceptor. closed() is not emitted on this path.
    event->ignore();
    emit windowEvent(QStringLiteral("close"));
    intercept_(QStringLiteral("window-close"));
    return;
  }
  QWidget::closeEvent(event);
  if (event->isAccepted()) emit closed();
}

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange) {
    emit windowEvent(isActiveWindow() ? QStringLiteral("focus") : QStringLiteral("blur"));
  } else if (event->type() == QEvent::WindowStateChange) {
    const Qt::WindowStates now = windowState();
    // Stores the new states and yields the old ones, so only real transitions are reported.
    // Minimizing a maximized window gives "minimize" alone, as the maximized flag is the same on
    // both sides; going from minimized straight to maximized gives "restore", then "maximize".
    const Qt::WindowStates before = std::exchange(lastStates_, now);
    if ((now & Qt::WindowMinimized) && !(before & Qt::WindowMinimized))
      emit windowEvent(QStringLiteral("minimize"));
    else if (!(now & Qt::WindowMinimized) && (before & Qt::WindowMinimized))
      emit windowEvent(QStringLiteral("restore"));
    if ((now & Qt::WindowMaximized) != (before & Qt::WindowMaximized))
      emit windowEvent((now & Qt::WindowMaximized) ? QStringLiteral("maximize")
                                                   : QStringLiteral("unmaximize"));
    titleBar_->refreshFlags();
  }
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  emit windowEvent(QStringLiteral("move"));
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  emit windowEvent(QStringLiteral("resized"));
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  emit windowEvent(QStringLiteral("show"));
}

// Qt can also deliver hide and show events when the window system minimizes or restores the
// window, so "hide" does not prove that the client hid it.
void MainWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  emit windowEvent(QStringLiteral("hide"));
}

}  // namespace quorvex
