/*
 * Shows the current line, its backup marks and its delay in one centred row that shrinks to no
 * height when there is nothing to tell. The labels are made once; rebuild() then fills them from
 * the monitor's latest value and the stored mode, at construction and whenever either reports a
 * change. Labels may hold shortened text, so the full strings are kept beside them for the
 * accessors.
 */
#include "screens/home/line_status_strip.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>

#include "l10n/localized_message.h"
#include "lines/latency_monitor.h"
#include "screens/home/run_time_clock.h"
#include "state/state_container.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

constexpr int kLineWidthLimit = 240;

// The first call creates the effect, which the widget then owns. Later calls only change its
// value, so repeated rebuilds do not replace it.
void setOpacity(QWidget* widget, qreal opacity) {
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(widget);
    widget->setGraphicsEffect(effect);
  }
  effect->setOpacity(opacity);
}

}  // namespace

LineStatusStrip::LineStatusStrip(StateContainer& state, CurrentProxyLatencyMonitor& monitor, QWidget* parent)
    : QWidget(parent), state_(state), monitor_(monitor) {
  setObjectName(QStringLiteral("lineStatusStrip"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // Together with the stretch at the end, this keeps the labels centred.
  row->addStretch();
  line_ = plainLabel();
  line_->setObjectName(QStringLiteral("lineStatusLine"));
  line_->setFont(Theme::current().font(TextRole::labelMedium));
  line_->setProperty("textRole", QStringLiteral("muted"));
  row->addWidget(line_);
  backup_ = plainLabel();
  backup_->setObjectName(QStringLiteral("lineStatusBackup"));
  backup_->setToolTip(plainToolTip(localizedMessage(QStringLiteral("Backup line in use"), QStringLiteral("lineStripBackup"))));
  backup_->setPixmap(iconPixmap(IconName::shield, Theme::current().scheme().onSurfaceVariant, 13, devicePixelRatioF()));
  setOpacity(backup_, 0.75);
  row->addSpacing(space::xs);
  row->addWidget(backup_);
  standIn_ = plainLabel();
  standIn_->setObjectName(QStringLiteral("lineStatusStandIn"));
  standIn_->setFont(Theme::current().font(TextRole::labelSmall));
  standIn_->setProperty("textRole", QStringLiteral("muted"));
  row->addSpacing(space::xs);
  row->addWidget(standIn_);
  row->addSpacing(space::tight);
  state_label_ = plainLabel();
  state_label_->setObjectName(QStringLiteral("lineStatusState"));
  state_label_->setFont(Theme::current().font(TextRole::labelMedium));
  row->addWidget(state_label_);
  row->addStretch();
  QPointer<LineStatusStrip> self(this);
  subscription_ = monitor_.latency.subscribe([self](const CurrentLineLatency&) {
    if (self) self->rebuild();
  });
  modeWatch_ = state_.patchClashConfigProvider.listen([self](const ClashConfig&, const ClashConfig&) {
    if (self) self->rebuild();
  });
  // Sets the first content and height, without waiting for a change.
  rebuild();
}

// The latency subscription is a plain number and has to be cancelled by hand. This uses the
// monitor, so the monitor must outlive the strip.
LineStatusStrip::~LineStatusStrip() { monitor_.latency.unsubscribe(subscription_); }

// isHidden() tells whether the label itself was hidden, so the answer is right even before the
// window is on screen. The check is needed because lineName_ keeps its last value when the strip
// is emptied.
QString LineStatusStrip::lineText() const { return line_->isHidden() ? QString() : lineName_; }
QString LineStatusStrip::stateText() const { return state_label_->isHidden() ? QString() : state_label_->text(); }
bool LineStatusStrip::backupShown() const { return !backup_->isHidden(); }
QString LineStatusStrip::standInText() const { return standIn_->isHidden() ? QString() : standInFull_; }

// Sets every label from scratch, so nothing of the previous state remains. Direct mode and a blank
// line name both end early with all labels hidden.
void LineStatusStrip::rebuild() {
  const CurrentLineLatency& latency = monitor_.latency.value();
  const bool direct = state_.patchClashConfigProvider.value().mode == Mode::direct;
  if (direct || latency.lineName.trimmed().isEmpty()) {
    line_->hide();
    backup_->hide();
    standIn_->hide();
    state_label_->hide();
    setFixedHeight(0);
    return;
  }
  // setFixedHeight(0) set both the minimum and the maximum, so both must be released before the
  // row can take up height again.
  setMinimumHeight(0);
  setMaximumHeight(QWIDGETSIZE_MAX);
  // A subscription's line name: one line, cut, whole in the tooltip.
  line_->setText(line_->fontMetrics().elidedText(latency.lineName, Qt::ElideRight, kLineWidthLimit));
  lineName_ = latency.lineName;
  line_->setToolTip(plainToolTip(latency.lineName));
  line_->show();
  backup_->setVisible(latency.backupLine);
  // The failover's line is the user's line's backup until the switch back.
  standInFull_ = latency.standInFor.isEmpty()
                     ? QString()
                     : localizedMessage(QStringLiteral("Backup for {x}"), QStringLiteral("lineStripStandIn"),
                                        {latency.standInFor});
  standIn_->setText(standIn_->fontMetrics().elidedText(standInFull_, Qt::ElideRight, kLineWidthLimit));
  standIn_->setToolTip(plainToolTip(standInFull_));
  // With no line to stand in for, the text is empty and the label goes; for a line called "A" it
  // reads "Backup for A".
  standIn_->setVisible(!standInFull_.isEmpty());
  const StatusColors colours = Theme::current().status();
  QFont font = Theme::current().font(TextRole::labelMedium);
  QString text;
  // These defaults serve the unknown and unsupported states, where the text stays empty.
  QColor colour = Theme::current().scheme().onSurfaceVariant;
  qreal opacity = 1.0;
  switch (latency.state) {
    case CurrentProxyLatencyStatus::checking:
      text = localizedMessage(QStringLiteral("Checking"), QStringLiteral("lineStripChecking"));
      opacity = 0.7;
      break;
    case CurrentProxyLatencyStatus::fresh:
    case CurrentProxyLatencyStatus::stale:
      // A delay of 120 shows "120ms", at full strength when fresh and faded to 0.55 when stale. A
      // missing delay, zero or a negative value leaves the text empty.
      if (latency.delayMs && *latency.delayMs > 0) {
        text = QString::number(*latency.delayMs) + QStringLiteral("ms");
        font.setWeight(QFont::DemiBold);
        colour = delayColour(*latency.delayMs, colours);
        if (latency.state == CurrentProxyLatencyStatus::stale) opacity = 0.55;
      }
      break;
    case CurrentProxyLatencyStatus::unstable:
      text = localizedMessage(QStringLiteral("No response for now"), QStringLiteral("lineStripNoAnswer"));
      font.setWeight(QFont::DemiBold);
      colour = colours.warning.color;
      break;
    case CurrentProxyLatencyStatus::unknown:
    case CurrentProxyLatencyStatus::unsupported: break;
  }
  state_label_->setText(text);
  // Set on every pass because the font began again from the theme's; otherwise the bold weight of
  // a delay would stay on "Checking".
  state_label_->setFont(font);
  // The app's style sheet sets label colours, so the band's colour goes there too.
  state_label_->setStyleSheet(QStringLiteral("color:%1;").arg(colour.name()));
  setOpacity(state_label_, opacity);
  // No text means no label, so the accessor for the state returns an empty string as well.
  state_label_->setVisible(!text.isEmpty());
}

}  // namespace quorvex
