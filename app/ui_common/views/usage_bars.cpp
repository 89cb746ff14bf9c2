/*
 * Paints two horizontal usage bars with their texts. Each widget holds the raw byte counts and
 * works out ratio and text again at every paint, so there is no derived state to keep in step.
 * Both clip to a rounded track and then fill it from the left by the ratio. The traffic bar has
 * its texts above and picks its colour from the ratio; the subscription bar has its text below,
 * and takes no space when it has no total to measure against.
 */
#include "ui_common/views/usage_bars.h"

#include <QDateTime>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "l10n/localized_message.h"
#include "ui_common/theme/theme.h"

namespace quorvex {

double usedRatio(qint64 used, qint64 total) {
  // Keeps the division away from a zero or negative total. Past that, 15 of 10 clamps to 1.0 and a
  // negative use to 0.
  if (total < 1) return 0;
  return std::clamp(double(used) / double(total), 0.0, 1.0);
}

QColor barColor(double ratio, const QColor& errorColor) {
  // The highest threshold is tested first and each includes its own value: 0.9 gives the error
  // colour, 0.85 amber and 0.69 green.
  if (ratio >= 0.9) return errorColor;
  if (ratio >= 0.7) return QColor(0xFF, 0xC1, 0x07);
  return QColor(0x4C, 0xAF, 0x50);
}

TrafficUsageBar::TrafficUsageBar(qint64 used, qint64 total, QWidget* parent)
    : QWidget(parent), used_(used), total_(total) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString TrafficUsageBar::usedText() const {
  return localizedMessage(QStringLiteral("Used {x}"), QStringLiteral("uiUsageUsed"), {formatByteSize(used_).spaced()});
}
QString TrafficUsageBar::totalText() const {
  return localizedMessage(QStringLiteral("Total {x}"), QStringLiteral("uiUsageTotal"), {formatByteSize(total_).spaced()});
}

QSize TrafficUsageBar::sizeHint() const {
  // One text line, a gap of 6 and a track of 6, the same figures paintEvent() uses: a 16 high line
  // puts the track at 22 and the end at 28. Change both together.
  return {240, QFontMetrics(Theme::current().font(TextRole::bodySmall)).height() + 6 + 6};
}

void TrafficUsageBar::paintEvent(QPaintEvent*) {
  const ColorScheme& s = Theme::current().scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QFont f = Theme::current().font(TextRole::bodySmall);
  const int textHeight = QFontMetrics(f).height();
  p.setFont(f);
  p.setPen(s.onSurface);
  p.drawText(QRect(0, 0, width(), textHeight), Qt::AlignLeft | Qt::AlignVCenter, usedText());
  p.setPen(s.onSurfaceVariant);
  p.drawText(QRect(0, 0, width(), textHeight), Qt::AlignRight | Qt::AlignVCenter, totalText());
  const QRectF track(0, textHeight + 6, width(), 6);
  QPainterPath clip;
  clip.addRoundedRect(track, 4, 4);
  // The fills are plain rectangles; the clip is what rounds their outer corners. The texts are
  // drawn before it is set, since they lie outside the track.
  p.setClipPath(clip);
  p.fillRect(track, s.surfaceVariant);
  p.fillRect(QRectF(track.left(), track.top(), track.width() * ratio(), track.height()), barColor(ratio(), s.error));
}

SubscriptionUsageBar::SubscriptionUsageBar(std::optional<SubscriptionUsage> info, QWidget* parent)
    : QWidget(parent), info_(info) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Decided once, because info_ does not change after construction. The fixed height collapses the
  // widget whatever its layout offers.
  if (isEmptyBox()) setFixedHeight(0);
}

double SubscriptionUsageBar::ratio() const {
  // Guards both the access to an absent info_ and the division by a zero total. Below, 6 up and 6
  // down of 10 would be 1.2 and is capped at 1.
  if (isEmptyBox()) return 0;
  return std::min(1.0, double(info_->upload + info_->download) / double(info_->total));
}

QString SubscriptionUsageBar::text() const {
  if (isEmptyBox()) return {};
  const QString used = formatByteSize(info_->upload + info_->download).text();
  const QString total = formatByteSize(info_->total).text();
  const QString expiry = info_->expire != 0
                             ? QDateTime::fromMSecsSinceEpoch(info_->expire * 1000).toString(Qt::ISODate).left(10)
                             : localizedMessage(QStringLiteral("Long term effective"), QStringLiteral("infiniteTime"));
  return used + QStringLiteral(" / ") + total + QStringLiteral(" · ") + expiry;
}

QSize SubscriptionUsageBar::sizeHint() const {
  if (isEmptyBox()) return {0, 0};
  // The track of 6 and the gap of 8 make the 14 at which paintEvent() starts the text; 4 more stay
  // free below it.
  return {240, 6 + 8 + QFontMetrics(Theme::current().font(TextRole::bodySmall)).height() + 4};
}

void SubscriptionUsageBar::paintEvent(QPaintEvent*) {
  if (isEmptyBox()) return;
  const ColorScheme& s = Theme::current().scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF track(0, 0, width(), 6);
  QPainterPath clip;
  clip.addRoundedRect(track, 3, 3);
  // The clip must be undone before the text is drawn: the text starts at 14, outside the 6 high
  // track, and would be cut away.
  p.save();
  p.setClipPath(clip);
  p.fillRect(track, withAlpha(s.primary, 38));
  p.fillRect(QRectF(0, 0, width() * ratio(), 6), s.primary);
  p.restore();
  p.setFont(Theme::current().font(TextRole::bodySmall));
  p.setPen(withAlpha(s.onSurface, 204));
  p.drawText(QRect(0, 14, width(), height() - 14), Qt::AlignLeft | Qt::AlignTop, text());
}

}  // namespace quorvex
