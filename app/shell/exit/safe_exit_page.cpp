/*
 * Builds the page shown while the client shuts down, and two small builders for failure lists. The
 * page is put together once in its constructor and keeps no state of its own. Its spinner runs by
 * itself: being shown starts a timer, each tick turns angle_ and asks for a repaint, and being
 * hidden stops the timer.
 */
#include "shell/exit/safe_exit_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

SpinnerView::SpinnerView(int diameter, QWidget* parent) : QWidget(parent) {
  setFixedSize(diameter, diameter);
}

void SpinnerView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ColorScheme& scheme = Theme::current().scheme();
  // Half of the 3 px pen falls outside the path, so the 1.5 inset keeps the stroke from being
  // clipped at the edges.
  const QRectF ring = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
  painter.setPen(QPen(scheme.surfaceContainerHighest, 3));
  painter.drawEllipse(ring);
  QPen arc(scheme.primary, 3);
  arc.setCapStyle(Qt::RoundCap);
  painter.setPen(arc);
  // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock; the minus sign
  // makes a growing angle_ turn clockwise. At angle_ 90 the arc starts at six o'clock.
  painter.drawArc(ring, -angle_ * 16, 100 * 16);
}

void SpinnerView::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timer_) return;
  // 12 degrees every 33 ms is 30 ticks a turn, about one second.
  angle_ = (angle_ + 12) % 360;
  update();
}

void SpinnerView::showEvent(QShowEvent*) {
  // A timer_ of 0 means none is running; the test keeps a repeated show from starting a second
  // one.
  if (!timer_) timer_ = startTimer(33);
}

void SpinnerView::hideEvent(QHideEvent*) {
  if (timer_) killTimer(std::exchange(timer_, 0));
}

SafeExitPage::SafeExitPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("safeExitPage"));
  setAutoFillBackground(true);
  auto* column = new QVBoxLayout(this);
  column->addStretch(1);
  column->addWidget(new SpinnerView(36, this), 0, Qt::AlignHCenter);
  column->addSpacing(20);
  auto* title = plainLabel(localizedMessage(QStringLiteral("Exiting safely"), QStringLiteral("safeExitTitle")));
  title->setObjectName(QStringLiteral("safeExitTitle"));
  title->setFont(Theme::current().font(TextRole::titleMedium));
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  column->addSpacing(space::tight);
  auto* text = plainLabel(localizedMessage(QStringLiteral("Restoring the network settings and closing the background services, please wait…"),
                                           QStringLiteral("safeExitMessage")));
  text->setObjectName(QStringLiteral("safeExitMessage"));
  text->setFont(Theme::current().font(TextRole::bodyMedium));
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  QPalette palette = text->palette();
  palette.setColor(QPalette::WindowText, Theme::current().scheme().onSurfaceVariant);
  text->setPalette(palette);
  column->addWidget(text);
  column->addStretch(1);
  column->setContentsMargins(24, 24, 24, 24);
}

QWidget* failureSectionHeading(const QString& text) {
  auto* label = plainLabel(text);
  QFont font = Theme::current().font(TextRole::titleSmall);
  font.setWeight(QFont::DemiBold);
  label->setFont(font);
  label->setWordWrap(true);
  return label;
}

// The row has no parent yet, so the caller must place it. index counts from 0: a numbered item
// with index 2 gets "3.", and bullets ignore it.
QWidget* failureListItem(const QString& text, int index, bool numbered) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 2, 0, 2);
  layout->setSpacing(0);
  auto* marker = plainLabel(numbered ? QString::number(index + 1) + u'.' : QStringLiteral("•"));
  marker->setFixedWidth(24);
  marker->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* body = plainLabel(text);
  body->setWordWrap(true);
  layout->addWidget(marker, 0, Qt::AlignTop);
  // The text wraps in its own column, so continuation lines stay clear of the marker.
  layout->addWidget(body, 1);
  return row;
}

}  // namespace quorvex
