/*
 * Builds two error cards with one shared column layout and guards each button with a time-based
 * rest. A tap is ignored while the rest runs; otherwise it records the monotonic time, repaints
 * the button, starts a timer that repaints it again, and launches a coroutine for the real work.
 * The connection card keeps its tap time in the object, while the line card uses one value for the
 * whole process. The coroutines are static and take copies of their callbacks, so they can finish
 * after the card is gone.
 */
#include "screens/proxies/core_error_cards.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {
namespace {


// Every line card of the process rests after any of them was tapped.
std::optional<qint64>& sharedLineTapMs() {
  // Created on first use and kept until the process ends, so a card rebuilt by the page still
  // finds the earlier tap.
  static std::optional<qint64> last;
  return last;
}

// No tap yet means no rest. A tap at 10000 rests at 12999 (2999 ms passed) but not at 13000,
// because the comparison is strict. Monotonic time keeps a change of the system clock from
// stretching or cutting the rest.
bool resting(const std::optional<qint64>& lastTapMs, const Clock& clock) {
  return lastTapMs && clock.monotonicMs() - *lastTapMs < kCardTapRestMs;
}

// Icon, title, centred text and the button, in a column.
QVBoxLayout* cardColumn(QWidget* card, IconName iconName, QLabel*& title, QLabel*& body, QPushButton*& button) {
  // The colours are read once here and written into pixmaps and style sheets, so this column keeps
  // the tones of the scheme it was built under.
  const ColorScheme& scheme = Theme::current().scheme();
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(space::xxl, space::xxxl, space::xxl, space::xxxl);
  column->setSpacing(space::md);
  // This stretch and the one after the button share the spare height, which keeps the content
  // vertically centred.
  column->addStretch();
  auto* mark = plainLabel();
  mark->setPixmap(iconPixmap(iconName, scheme.error, 48, card->devicePixelRatioF()));
  mark->setAlignment(Qt::AlignCenter);
  column->addWidget(mark);
  title = plainLabel();
  title->setAlignment(Qt::AlignCenter);
  title->setWordWrap(true);
  title->setStyleSheet(QStringLiteral("color:%1;font-size:17px;font-weight:600;").arg(scheme.onSurface.name()));
  column->addWidget(title);
  body = plainLabel();
  body->setAlignment(Qt::AlignCenter);
  body->setWordWrap(true);
  body->setProperty("textRole", QStringLiteral("muted"));
  // A readable measure on wide windows; stretches, not an alignment, so the
  // wrapped text keeps its height.
  body->setMaximumWidth(480);
  auto* measure = new QHBoxLayout;
  measure->addStretch();
  // The factor of 100 gives the text the width before the two zero-factor stretches; once it
  // reaches its maximum, they split what is left and centre it.
  measure->addWidget(body, 100);
  measure->addStretch();
  column->addLayout(measure);
  // No label and no signal yet: each constructor connects its own tap and then calls refresh,
  // which sets the text.
  button = new QPushButton;
  button->setCursor(Qt::PointingHandCursor);
  // Wider padding and a bold label than the kit's filled button.
  button->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%2;border-radius:%5px;padding:%6px %7px;"
                                       "font-weight:600;}QPushButton:disabled{background:%3;color:%4;}")
                            .arg(scheme.primary.name(), scheme.onPrimary.name(),
                                 withAlpha(scheme.onSurface, 30).name(QColor::HexArgb),
                                 withAlpha(scheme.onSurface, 97).name(QColor::HexArgb))
                            .arg(radius::pill)
                            .arg(space::sm)
                            .arg(space::xl));
  // The alignment keeps the button at its own width instead of letting the column stretch it
  // across the card.
  column->addWidget(button, 0, Qt::AlignHCenter);
  column->addStretch();
  return column;
}

}  // namespace

// The clock is held by reference and must outlive the card. Title and body stay local because
// their text is set once; only the button changes later.
CoreConnectionErrorCard::CoreConnectionErrorCard(std::function<QCoro::Task<>()> manualRetry, Clock& clock,
                                                 QWidget* parent)
    : QWidget(parent), manualRetry_(std::move(manualRetry)), clock_(clock) {
  setObjectName(QStringLiteral("coreConnectionErrorCard"));
  QLabel* title = nullptr;
  QLabel* body = nullptr;
  cardColumn(this, IconName::warning, title, body, button_);
  title->setText(localizedMessage("Core connection problem", "coreConnectionErrorTitle"));
  body->setText(localizedMessage("The line service is not answering for now; try restarting the core", "coreConnectionErrorText"));
  connect(button_, &QPushButton::clicked, this, &CoreConnectionErrorCard::tap);
  refresh();
}

// Derives both label and enabled state from the tap time, so no separate busy flag can drift from
// it. The rest ends by time alone, whether or not the retry has finished.
void CoreConnectionErrorCard::refresh() {
  const bool rest = resting(lastTapMs_, clock_);
  button_->setEnabled(!rest);
  button_->setText(rest ? localizedMessage("Trying…", "coreRestartTrying") : localizedMessage("Restart the core", "coreRestart"));
}

void CoreConnectionErrorCard::tap() {
  // tap is public and can be called without the button, so the disabled state alone would not stop
  // a second retry.
  if (resting(lastTapMs_, clock_)) return;
  // Must come before refresh, which would otherwise find no rest and leave the button enabled.
  lastTapMs_ = clock_.monotonicMs();
  refresh();
  // The timer callback goes through a guarded pointer, so it does nothing if the card has been
  // deleted by then.
  QPointer<CoreConnectionErrorCard> self(this);
  rest_ = clock_.startSingleShot(std::chrono::milliseconds(kCardTapRestMs), [self] {
    if (self) self->refresh();
  });
  retry(manualRetry_);
}

QCoro::Task<> CoreConnectionErrorCard::retry(std::function<QCoro::Task<>()> manualRetry) {
  // Without a callback the tap still goes through its rest; only the work is skipped.
  if (!manualRetry) co_return;
  // Covers both the call and the wait. Nobody awaits this task, so a failure has to be logged here
  // to be noticed.
  try {
    QCoro::Task<> retrying = manualRetry();
    co_await std::move(retrying);
  } catch (...) {
    appLog(QStringLiteral("[proxies-empty] userManualRetry threw: %1").arg(describeException(std::current_exception())),
           LogLevel::warning);
  }
}

LineConfigFailureCard::LineConfigFailureCard(LineConfigFailure failure,
                                             std::function<QCoro::Task<LineReloadResult>()> reload,
                                             std::function<void()> clearFailures, Clock& clock, QWidget* parent)
    : QWidget(parent),
      failure_(std::move(failure)),
      reload_(std::move(reload)),
      clearFailures_(std::move(clearFailures)),
      clock_(clock) {
  setObjectName(QStringLiteral("lineConfigFailureCard"));
  cardColumn(this, IconName::warning, title_, body_, button_);
  // Only the presence of the path picks the text; the path itself is not shown.
  if (failure_.diskFullPath) {
    title_->setText(localizedMessage("Not enough disk space", "lineConfigDiskFullTitle"));
    // This build runs on Linux only: the text of the other desktops.
    body_->setText(localizedMessage("The disk has no free space left, so Quorvex cannot load the line configuration for now. "
                     "Delete some files you do not need, free at least 500 MB, then click \"Fetch the lines again\" "
                     "to recover. Your account and plan are not affected.",
                     "lineConfigDiskFullText"));
  } else {
    title_->setText(localizedMessage("This start could not load the line configuration", "lineConfigLoadFailedTitle"));
    body_->setText(localizedMessage("Loading it once more usually recovers; if it still fails, sign out and sign in again.",
                     "lineConfigLoadFailedText"));
  }
  connect(button_, &QPushButton::clicked, this, &LineConfigFailureCard::tap);
  refresh();
}

QString LineConfigFailureCard::titleText() const { return title_->text(); }
QString LineConfigFailureCard::bodyText() const { return body_->text(); }

// Clears only the stored time; cards already on screen keep their look until their next refresh.
void LineConfigFailureCard::resetSharedRest() { sharedLineTapMs().reset(); }

void LineConfigFailureCard::refresh() {
  const bool rest = resting(sharedLineTapMs(), clock_);
  button_->setEnabled(!rest);
  button_->setText(rest ? localizedMessage("Fetching…", "lineConfigFetching") : localizedMessage("Fetch the lines again", "lineConfigFetchAgain"));
}

void LineConfigFailureCard::tap() {
  if (resting(sharedLineTapMs(), clock_)) return;
  // Written to the shared value, so a tap on any other line card is refused as well until the rest
  // is over.
  sharedLineTapMs() = clock_.monotonicMs();
  refresh();
  QPointer<LineConfigFailureCard> self(this);
  rest_ = clock_.startSingleShot(std::chrono::milliseconds(kCardTapRestMs), [self] {
    if (self) self->refresh();
  });
  reloadLines(reload_, clearFailures_);
}

// Takes both callbacks by value because they live in the coroutine's frame across the wait, even
// when the card that started it is deleted meanwhile.
QCoro::Task<> LineConfigFailureCard::reloadLines(std::function<QCoro::Task<LineReloadResult>()> reload,
                                                 std::function<void()> clearFailures) {
  if (!reload) co_return;
  try {
    QCoro::Task<LineReloadResult> reloading = reload();
    const LineReloadResult result = co_await std::move(reloading);
    appLog(QStringLiteral("[proxies-empty] 手动重新加载线路配置: %1").arg(result.outcome));
    // The recorded failures are cleared only when the reload took effect; any other outcome is
    // logged and leaves them as they were. An exception from this callback also ends in the
    // handler below.
    if (result.applied && clearFailures) clearFailures();
  } catch (...) {
    appLog(QStringLiteral("[proxies-empty] 手动重新加载线路配置抛出: %1").arg(describeException(std::current_exception())),
           LogLevel::warning);
  }
}

}  // namespace quorvex
