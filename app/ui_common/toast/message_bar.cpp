/*
 * Shows one message at a time on a bar at the bottom of a page. showMessage fills the label and
 * the button, starts a timer and places the bar; the timer, the button or hideMessage ends it. An
 * event filter on the page puts the bar back in place when the page is resized, and
 * showPageMessage reaches the registered bar through the current AppContext.
 */
#include "ui_common/toast/message_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "foundation/app_context.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

PageMessageBar::PageMessageBar(QWidget* page, Clock* clock)
    : QWidget(page), clock_(clock ? clock : &appClock()) {
  setObjectName(QStringLiteral("messageBar"));
  setAttribute(Qt::WA_StyledBackground);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 6, 8, 6);
  row->setSpacing(12);
  label_ = plainLabel(this);
  label_->setWordWrap(true);
  button_ = new QPushButton(this);
  button_->setCursor(Qt::PointingHandCursor);
  row->addWidget(label_, 1);
  row->addWidget(button_);
  connect(button_, &QPushButton::clicked, this, [this] {
    // Copied out first because hideMessage clears onAction_. It runs last so that an action which
    // shows a new message does not have it hidden at once.
    auto callback = onAction_;
    hideMessage();
    if (callback) callback();
  });
  page->installEventFilter(this);
  hide();
}

PageMessageBar::~PageMessageBar() = default;

void PageMessageBar::showMessage(const QString& text, std::optional<MessageBarAction> action,
                                 std::chrono::milliseconds duration) {
  if (text.isEmpty()) return;
  label_->setText(text);
  button_->setVisible(action.has_value());
  if (action) button_->setText(action->label);
  onAction_ = action ? action->onPressed : nullptr;
  timer_ = clock_->startSingleShot(duration, [this] { hideMessage(); });
  place();
  show();
  raise();
}

void PageMessageBar::hideMessage() {
  timer_.reset();
  onAction_ = nullptr;
  hide();
}

// isHidden tells of the bar's own hide, so a message counts as shown even while the page around it
// is not visible.
QString PageMessageBar::text() const { return isHidden() ? QString() : label_->text(); }

bool PageMessageBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  return QWidget::eventFilter(watched, event);
}

void PageMessageBar::place() {
  QWidget* page = parentWidget();
  if (!page) return;
  // A page 1000 wide gives a bar of 640 at x = 180; a page 400 wide gives 368 at x = 16.
  const int width = std::min(page->width() - 32, 640);
  setFixedWidth(std::max(0, width));
  adjustSize();
  move((page->width() - width) / 2, page->height() - height() - 16);
}

void showPageMessage(const QString& text, std::optional<MessageBarAction> action,
                     std::chrono::milliseconds duration) {
  if (PageMessageBar* bar = AppContext::current().require<MessageBarService>().bar())
    bar->showMessage(text, std::move(action), duration);
}

}  // namespace quorvex
