/*
 * Provides the window's title strip with pin, minimize, maximize and close buttons, and lets the
 * user drag the window by it. Actions on the window go through a replaceable WindowControls
 * object, while closing is passed on as closeRequested. After a toggle the state is read back from
 * the controls into cached flags, from which the icons and the maximize tooltip are made.
 */
#include "shell/window/title_bar.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWindow>

#include "l10n/localized_message.h"
#include "shell/window/shell_icons.h"
#include "ui_common/theme/theme.h"

namespace quorvex {
namespace {

// The guarded pointer turns null when the window is destroyed; from then on actions do nothing and
// queries answer false.
class WidgetControls final : public WindowControls {
 public:
  explicit WidgetControls(QWidget* window) : window_(window) {}
  bool isMaximized() override { return window_ && window_->isMaximized(); }
  void maximize() override {
    if (window_) window_->showMaximized();
  }
  void unmaximize() override {
    if (window_) window_->showNormal();
  }
  bool isAlwaysOnTop() override {
    return window_ && window_->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
  }
  void setAlwaysOnTop(bool onTop) override {
    if (!window_) return;
    // Read before the flag changes, because the change hides the window; one that was hidden
    // already must stay hidden.
    const bool visible = window_->isVisible();
    window_->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    // Changing a flag re-creates the native window hidden.
    if (visible) window_->show();
  }
  void minimize() override {
    if (window_) window_->showMinimized();
  }
  void startDragging() override {
    // The native handle is missing until the window has been created. The move itself is carried
    // out by the window system, so no mouse-move handling is needed here.
    if (window_ && window_->windowHandle()) window_->windowHandle()->startSystemMove();
  }

 private:
  QPointer<QWidget> window_;
};

// The parent owns the button. Without a focus policy a click leaves the keyboard focus where it
// was, and the 18 px icon size matches what updateIcons() renders.
QToolButton* makeButton(QWidget* parent, const QString& tip, const char* name) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoRaise(true);
  button->setToolTip(tip);
  button->setFixedSize(36, 32);
  button->setIconSize(QSize(18, 18));
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

}  // namespace

std::unique_ptr<WindowControls> widgetWindowControls(QWidget* window) {
  return std::make_unique<WidgetControls>(window);
}

TitleBar::TitleBar(QWidget* window)
    : QWidget(window),
      controls_(widgetWindowControls(window)),
      pin_(makeButton(this, localizedMessage(QStringLiteral("Keep on top"), QStringLiteral("shellPinWindow")),
                      "titleBarPin")),
      minimize_(makeButton(this, localizedMessage(QStringLiteral("Minimize"),
                                                  QStringLiteral("shellMinimizeWindow")),
                           "titleBarMinimize")),
      maximize_(makeButton(this, localizedMessage(QStringLiteral("Maximize"),
                                                  QStringLiteral("shellMaximizeWindow")),
                           "titleBarMaximize")),
      close_(makeButton(this, localizedMessage(QStringLiteral("Close"), QStringLiteral("shellCloseWindow")),
                        "titleBarClose")) {
  setObjectName(QStringLiteral("titleBar"));
  setFixedHeight(kHeight);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 4, 6, 4);
  row->setSpacing(2);
  // The stretch takes up the free width and pushes the buttons to the right end.
  row->addStretch(1);
  for (QToolButton* button : {pin_, minimize_, maximize_, close_}) row->addWidget(button);
  connect(pin_, &QToolButton::clicked, this, &TitleBar::toggleAlwaysOnTop);
  // Looks up controls_ at the time of the click, so a replacement from setControls() takes effect
  // without connecting again.
  connect(minimize_, &QToolButton::clicked, this, [this] { controls_->minimize(); });
  connect(maximize_, &QToolButton::clicked, this, &TitleBar::toggleMaximize);
  connect(close_, &QToolButton::clicked, this, &TitleBar::closeRequested);
  // The icon pixmaps have their colour painted in, so a theme change has to render them anew.
  connect(&Theme::current(), &Theme::changed, this, [this] { updateIcons(); });
  // Comes last because it needs both the controls and the finished buttons.
  refreshFlags();
}

// Must not be given null: the flags are read from the new object straight away. The previous
// controls are destroyed here.
void TitleBar::setControls(std::unique_ptr<WindowControls> controls) {
  controls_ = std::move(controls);
  refreshFlags();
}

// The cached flags do not follow the window by themselves, so call this after the window's state
// was changed from elsewhere.
void TitleBar::refreshFlags() {
  maximized_ = controls_->isMaximized();
  onTop_ = controls_->isAlwaysOnTop();
  updateIcons();
}

void TitleBar::toggleMaximize() {
  // Decides by the live state, not by maximized_, which may be out of date. The state is read
  // again afterwards because the window system may not have followed the request.
  if (controls_->isMaximized())
    controls_->unmaximize();
  else
    controls_->maximize();
  maximized_ = controls_->isMaximized();
  updateIcons();
}

void TitleBar::toggleAlwaysOnTop() {
  controls_->setAlwaysOnTop(!controls_->isAlwaysOnTop());
  onTop_ = controls_->isAlwaysOnTop();
  updateIcons();
}

// Renders for the widget's current pixel ratio. An active pin differs in both shape and colour:
// filled and in the primary colour.
void TitleBar::updateIcons() {
  const QColor color = Theme::current().scheme().onSurfaceVariant;
  const qreal dpr = devicePixelRatioF();
  pin_->setIcon(QIcon(shellIconPixmap(onTop_ ? ShellIcon::pin : ShellIcon::pinOff,
                                      onTop_ ? Theme::current().scheme().primary : color, 18, dpr)));
  minimize_->setIcon(QIcon(shellIconPixmap(ShellIcon::minimize, color, 18, dpr)));
  maximize_->setIcon(QIcon(
      shellIconPixmap(maximized_ ? ShellIcon::restore : ShellIcon::maximize, color, 18, dpr)));
  close_->setIcon(QIcon(shellIconPixmap(ShellIcon::close, color, 18, dpr)));
  // The tooltip names what the next click does, so a maximized window offers "Restore".
  maximize_->setToolTip(maximized_ ? localizedMessage(QStringLiteral("Restore"), QStringLiteral("restore"))
                                   : localizedMessage(QStringLiteral("Maximize"),
                                                      QStringLiteral("shellMaximizeWindow")));
  update();
}

void TitleBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const ColorScheme& scheme = Theme::current().scheme();
  // The opaque surface goes first so that the translucent tint, 38 of 255 or about 15 %, blends
  // over a known colour.
  painter.fillRect(rect(), scheme.surface);
  // The strip: the surface tint at alpha 38 over the page colour.
  painter.fillRect(rect(), withAlpha(scheme.surfaceContainerHighest, 38));
}

// The drag starts on the press itself. Presses on the buttons are taken by them, so this concerns
// the free part of the strip.
void TitleBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) controls_->startDragging();
  QWidget::mousePressEvent(event);
}

void TitleBar::mouseDoubleClickEvent(QMouseEvent* event) {
  // Shares the button's path, so the icon and tooltip change along with the window.
  if (event->button() == Qt::LeftButton) toggleMaximize();
  QWidget::mouseDoubleClickEvent(event);
}

}  // namespace quorvex
