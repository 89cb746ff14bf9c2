#include "screens/home/run_time_clock.h"

#include <QPointer>
#include <cmath>

#include "state/state_container.h"
#include "ui_common/theme/theme.h"

namespace quorvex {

namespace {

QString twoDigits(qint64 value) { return (QStringLiteral("0") + QString::number(value)).right(2); }

}  // namespace

QString runTimeText(std::optional<qint64> milliseconds) {
  if (!milliseconds) return QStringLiteral("00:00:00");
  const double seconds = double(*milliseconds) / 1000.0;
  const auto hours = qint64(std::floor(seconds / 3600.0));
  if (hours > 999) return QStringLiteral("999:59:59");
  const auto minutes = qint64(std::floor(std::fmod(seconds / 60.0, 60.0)));
  const auto rest = qint64(std::floor(std::fmod(seconds, 60.0)));
  QString hourText = QString::number(hours);
  if (hourText.size() < 2) hourText.prepend(QLatin1Char('0'));
  return hourText + QLatin1Char(':') + twoDigits(minutes) + QLatin1Char(':') + twoDigits(rest);
}

DelayBand delayBand(int milliseconds) {
  if (milliseconds < 200) return DelayBand::good;
  if (milliseconds < 500) return DelayBand::slow;
  return DelayBand::bad;
}

QColor delayColour(int milliseconds, const StatusColors& colours) {
  switch (delayBand(milliseconds)) {
    case DelayBand::good: return colours.success.color;
    case DelayBand::slow: return colours.warning.color;
    case DelayBand::bad: return colours.danger.color;
  }
  return colours.danger.color;
}

RunTimeClock::RunTimeClock(StateContainer& state, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setObjectName(QStringLiteral("runTimeClock"));
  setAlignment(Qt::AlignCenter);
  setProperty("textRole", QStringLiteral("muted"));
  setFont(Theme::current().font(TextRole::labelMedium));
  QPointer<RunTimeClock> self(this);
  watch_ = state.runTimeProvider.listen(
      [self](const std::optional<qint64>&, const std::optional<qint64>& next) {
        if (self) self->setText(runTimeText(next));
      },
      true);
}

}  // namespace quorvex
