/*
 * Shows a timed estimate while a paid plan is applied, in one dialog per page. show() builds the
 * dialog and stamps the start time; a repeating timer then turns the clock's elapsed time into a
 * bar value and a label through applyProgressAt(). The estimate knows nothing of the real work:
 * only close(), or the end of the page, takes the dialog away. The Clock is borrowed and must
 * outlive the views and timers made from it.
 */
#include "screens/shop/apply_progress_view.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>

#include "l10n/localized_message.h"
#include "screens/shop/seat_view_kit.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {
// The same 60 s in two units, for the label and for the bar; change both together.
constexpr qint64 kLimitUs = 60'000'000;
constexpr qint64 kLimitMs = 60'000;
constexpr std::chrono::milliseconds kTick{500};
// The bar's steps: fine enough for a 500 ms tick.
constexpr int kBarSteps = 10'000;
}  // namespace

// At 15,000,000 µs the fraction is 15,000 / 60,000 = 0.25 and the label says 45 s. Below 1 ms, or
// with a negative elapsed time, the fraction is left empty.
ApplyProgressReading applyProgressAt(qint64 elapsedUs) {
  ApplyProgressReading r;
  const double fraction = std::clamp(static_cast<double>(elapsedUs / 1000) / kLimitMs, 0.0, 1.0);
  if (fraction > 0) r.fraction = fraction;
  const qint64 remainingUs = kLimitUs - elapsedUs;
  if (remainingUs < 0) {
    r.label = localizedMessage("Almost done", "applyAlmostDone");
  } else {
    // Whole seconds, rounded down: 30.5 s elapsed leaves "29". The clamp holds a clock that moved
    // back at 60, and exactly 60 s still reads "0"; "Almost done" comes after that.
    const qint64 seconds = std::clamp<qint64>(remainingUs / 1'000'000, 0, 60);
    r.label = localizedMessage("About %1 s", "applySecondsLeft").arg(seconds);
  }
  return r;
}

PlanApplyProgressView::PlanApplyProgressView(Clock& clock, qint64 startUs, QWidget* parent)
    : QWidget(parent), clock_(&clock), startUs_(startUs) {
  setObjectName(QStringLiteral("planApplyProgress"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* mark = plainLabel(this);
  mark->setAlignment(Qt::AlignCenter);
  mark->setPixmap(iconPixmap(IconName::refresh, Theme::current().scheme().primary, 40, devicePixelRatioF()));
  column->addWidget(mark);
  column->addSpacing(space::lg);
  QLabel* text = seatLabel(localizedMessage("Payment complete. Applying the new plan's line configuration, please wait.", "applyExplain"),
                           TextRole::bodyMedium, this);
  text->setAlignment(Qt::AlignCenter);
  column->addWidget(text);
  column->addSpacing(space::lg);
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("applyProgressBar"));
  bar_->setTextVisible(false);
  bar_->setMinimumHeight(6);
  column->addWidget(bar_);
  column->addSpacing(space::sm);
  remaining_ = seatLabel(QString(), TextRole::bodySmall, this);
  remaining_->setAlignment(Qt::AlignCenter);
  column->addWidget(remaining_);
  // Drawn once here, or the label would stay blank until the first tick.
  refresh();
  tick_ = clock_->createTimer();
  tick_->setSingleShot(false);
  tick_->setCallback([this] {
    if (!settled_) refresh();
  });
  tick_->start(kTick);
}

PlanApplyProgressView::~PlanApplyProgressView() = default;

// Leaves the last reading on screen; may be called more than once.
void PlanApplyProgressView::settle() {
  settled_ = true;
  if (tick_) tick_->stop();
}

void PlanApplyProgressView::refresh() {
  const ApplyProgressReading r = applyProgressAt(clock_->nowUs() - startUs_);
  if (r.fraction) {
    bar_->setRange(0, kBarSteps);
    // A fraction of 0.25 gives 2,500 of 10,000 steps; one tick moves the bar by about 83.
    bar_->setValue(static_cast<int>(*r.fraction * kBarSteps));
  } else {
    bar_->setRange(0, 0);  // runs without a value
  }
  remaining_->setText(r.label);
}

void ApplyProgressDialogs::show(QWidget* page) {
  // The QPointer turns null once its dialog is destroyed, so an old entry does not keep a new
  // dialog from opening.
  if (routes_.value(page)) return;
  QPointer<QWidget> context = page;
  Clock* clock = clock_;
  auto opening = showAppDialogRoute(
      [this, page, clock](DialogRoute& route) -> QWidget* {
        route.setDismissible(false);
        routes_[page] = &route;
        auto* view = new PlanApplyProgressView(*clock, clock->nowUs());
        auto* card = new DialogCard(localizedMessage("Syncing the plan configuration", "applyTitle"), view);
        card->titleLabel()->setAlignment(Qt::AlignCenter);
        return card;
      },
      context);
  Q_UNUSED(opening);
  // The sync closes it only while its page stands; a page that goes
  // takes its progress along, or nothing could ever close it.
  if (QPointer<DialogRoute> route = routes_.value(page)) {
    // With the route as context, the connection ends if the dialog goes before the page.
    QObject::connect(page, &QObject::destroyed, route, [route] {
      if (route) route->close(QVariant(false));
    });
  }
}

void ApplyProgressDialogs::close(QWidget* page) {
  // Taken out first, so a second close() finds nothing and a later show() can open a new dialog.
  QPointer<DialogRoute> route = routes_.take(page);
  if (!route) return;
  if (auto* view = route->findChild<PlanApplyProgressView*>()) view->settle();
  route->close(QVariant(true));
}

}  // namespace quorvex
