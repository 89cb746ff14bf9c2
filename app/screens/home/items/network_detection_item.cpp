/*
 * Shows the outcome of the network check as a small card: a country flag with the IP address, a
 * spinner, or the word "timeout". The constructor lays out the widgets and subscribes to the
 * detection state; refresh() then maps each state onto the same mark, value label and spinner. The
 * text accessors read those widgets back, so they report what was last put on the card.
 */
#include "screens/home/items/network_detection_item.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "net_env/network_detection.h"
#include "screens/home/items/dashboard_item_frame.h"
#include "state/state_container.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/text_metrics.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

class SmallSpinner : public QWidget {
 public:
  explicit SmallSpinner(QWidget* parent) : QWidget(parent) { setFixedSize(18, 18); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(Theme::current().scheme().primary, 2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Qt measures arcs in sixteenths of a degree, anticlockwise from three o'clock. This one
    // starts at the top and runs 270 degrees clockwise to nine o'clock, leaving the upper left
    // quarter open. The 14 pixel box sits 2 pixels in, so half of the 2 pixel pen, 1 pixel, still
    // fits inside the 18 pixel widget.
    p.drawArc(QRectF(2, 2, 14, 14), 90 * 16, -270 * 16);
  }
};

}  // namespace

NetworkDetectionItem::NetworkDetectionItem(StateContainer& state, QWidget* parent) : QWidget(parent), state_(state) {
  const Theme& theme = Theme::current();
  const double pad = theme.scaledSpacing(16);
  // The height equals the width of one column, which makes the card square when it spans a single
  // column.
  setFixedHeight(int(widthForColumns(1)));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(int(pad), int(pad), int(pad), int(pad));
  auto* header = new QHBoxLayout;
  header->setSpacing(0);
  mark_ = plainLabel(this);
  header->addWidget(mark_);
  header->addSpacing(space::sm);
  const QColor muted = theme.scheme().onSurfaceVariant;
  auto* title = plainLabel(localizedMessage(QStringLiteral("Network detection"), QStringLiteral("networkDetection")), this);
  title->setStyleSheet(QStringLiteral("color: %1;").arg(muted.name()));
  header->addWidget(title, 1);
  header->addSpacing(space::xxs);
  auto* info = new QToolButton(this);
  info->setAutoRaise(true);
  info->setIcon(icon(IconName::info, muted, int(theme.scaledSize(16))));
  info->setStyleSheet(QStringLiteral("QToolButton { padding: 0; border: none; }"));
  connect(info, &QToolButton::clicked, this, &NetworkDetectionItem::showTip);
  header->addWidget(info);
  column->addLayout(header);
  column->addStretch(1);
  auto* valueRow = new QHBoxLayout;
  value_ = plainLabel(this);
  QFont f = theme.font(TextRole::bodyMedium);
  f.setPixelSize(int(theme.fontPixelSize(TextRole::bodyMedium) + 1));
  value_->setFont(f);
  valueRow->addWidget(value_);
  spinner_ = new SmallSpinner(this);
  valueRow->addWidget(spinner_);
  valueRow->addStretch(1);
  column->addLayout(valueRow);
  watch_ = state_.networkDetectionProvider.listen([this](const auto&, const auto&) { refresh(); });
  refresh();
}

void NetworkDetectionItem::showTip() {
  // The click handler does not wait for the dialog to be answered. The returned task is dropped
  // when this function ends, and Q_UNUSED only silences the warning.
  auto task = showTipDialog(QPointer<QWidget>(this),
                            localizedMessage(QStringLiteral("Relying on third-party api is for reference only"),
                                             QStringLiteral("detectionTip")),
                            nullptr, localizedMessage(QStringLiteral("Notice"), QStringLiteral("tip")), false);
  Q_UNUSED(task);
}

// A known address takes precedence over the loading flag: during a new check that still carries
// the previous result, the address stays and no spinner appears. Without an address, loading gives
// the spinner and anything else gives "timeout".
void NetworkDetectionItem::refresh() {
  const NetworkDetectionState s = state_.networkDetectionProvider.value();
  const Theme& theme = Theme::current();
  const QColor muted = theme.scheme().onSurfaceVariant;
  if (s.ipInfo) {
    // A QLabel holds either text or a pixmap, and setting one discards the other. The old icon is
    // therefore cleared before the flag is written; clearing it afterwards would wipe the flag
    // too.
    mark_->setPixmap({});
    QFont flag(QString::fromLatin1(kEmojiFontFamily));
    flag.setPixelSize(int(theme.fontPixelSize(TextRole::titleMedium)));
    mark_->setFont(flag);
    mark_->setText(countryFlag(s.ipInfo->countryCode));
    value_->setText(s.ipInfo->ip);
    QColor dim = theme.scheme().onSurface;
    dim.setAlpha(204);
    // Alpha 204 of 255 is 80 percent opacity. HexArgb is needed to carry it into the style sheet,
    // since the default name() leaves the alpha out.
    value_->setStyleSheet(QStringLiteral("color: %1;").arg(dim.name(QColor::HexArgb)));
  } else {
    mark_->setText({});
    mark_->setPixmap(iconPixmap(IconName::networkCheck, muted, 18, devicePixelRatioF()));
    value_->setText(s.isLoading ? QString() : QStringLiteral("timeout"));
    value_->setStyleSheet(QStringLiteral("color: %1;").arg(theme.status().danger.color.name()));
  }
  // A hidden widget takes no room in the layout, so while loading the spinner moves to the left
  // edge of the row.
  value_->setVisible(!value_->text().isEmpty());
  spinner_->setVisible(!s.ipInfo && s.isLoading);
}

// Empty whenever the mark is the network icon, because that is a pixmap.
QString NetworkDetectionItem::markText() const { return mark_->text(); }
QString NetworkDetectionItem::valueText() const { return value_->text(); }
// Tests the spinner's own hidden flag, so the result does not depend on the card being on screen.
bool NetworkDetectionItem::showsSpinner() const { return !spinner_->isHidden(); }

void NetworkDetectionItem::paintEvent(QPaintEvent*) { paintItemBackground(this); }

}  // namespace quorvex
