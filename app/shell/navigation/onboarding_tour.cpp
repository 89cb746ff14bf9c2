/*
 * Shows a short tour over the window: it dims everything but one control at a time and puts a card
 * with a text and a button beside it. runTour() goes through flight(), which joins concurrent
 * callers into one run of show(); that checks the stored version, collects the visible anchors,
 * opens the overlay and waits on the gate. The overlay walks through its steps and emits finished
 * or skipped, and either one stores the marker and releases the gate, which lets the waiting
 * callers go on. The state sits behind a shared_ptr, so a suspended coroutine may outlive the
 * OnboardingTour object.
 */
#include "shell/navigation/onboarding_tour.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "foundation/async/budget.h"
#include "foundation/async/shared_task.h"
#include "foundation/logging/app_log.h"
#include "foundation/async/failure.h"
#include "ui_common/page/overlay_route.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/widgets/buttons.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

// The first string of a step is the name handed to the findAnchor port, and the closing flag asks
// for a round cut-out instead of a rounded rectangle. The order here is the order of the tour and
// the source of each card's number.
QList<TourStep> tourSteps() {
  // Built on every call so the texts follow the current language.
  return {
      {QStringLiteral("homeAnchorStart"), QStringLiteral("tour_hero"), localizedMessage(QStringLiteral("One-click start"), QStringLiteral("tourHeroTitle")),
       localizedMessage(QStringLiteral("Click the power button to connect to an encrypted line. Once connected the status turns green and your traffic is forwarded through encrypted nodes."),
                        QStringLiteral("tourHeroBody")), true},
      {QStringLiteral("homeAnchorTun"), QStringLiteral("tour_tun"), localizedMessage(QStringLiteral("Virtual adapter (TUN)"), QStringLiteral("tourTunTitle")),
       localizedMessage(QStringLiteral("When apps such as the terminal, Cursor, VS Code or games cannot use the proxy, turn on the virtual adapter to take over all network traffic."),
                        QStringLiteral("tourTunBody")), false},
      {QStringLiteral("homeAnchorActions"), QStringLiteral("tour_actions"), localizedMessage(QStringLiteral("Shortcuts"), QStringLiteral("tourActionsTitle")),
       localizedMessage(QStringLiteral("The shortcuts you use every day are gathered here: buying a plan, help, and inviting friends for rewards. More settings and contact details are under \"Tools\" on the left."),
                        QStringLiteral("tourActionsBody")),
       false},
  };
}

// Picks the steps whose anchor can be pointed at right now; a missing, hidden or zero-sized anchor
// drops its step. An empty result means there is nothing to show, which show() treats as a reason
// to try again at a later start.
QList<ShownTourStep> buildShownSteps(const TourPorts& ports, double screenHeight) {
  QList<ShownTourStep> shown;
  // Binding the returned temporary to a const reference keeps it alive until the function ends.
  const QList<TourStep>& steps = tourSteps();
  for (int i = 0; i < steps.size(); ++i) {
    QWidget* anchor = ports.findAnchor ? ports.findAnchor(steps[i].anchor) : nullptr;
    if (!anchor || !anchor->isVisible() || anchor->width() <= 0 || anchor->height() <= 0) continue;
    const double top = anchor->mapToGlobal(QPoint(0, 0)).y();
    // The index kept is the place in tourSteps(), not in this list. The card goes above when the
    // anchor's centre lies below 55% of the height: on a 1000-high screen an anchor at 500 with
    // height 120 has its centre at 560, past 550, so its card stands above.
    shown.append({i, steps[i], anchor, top + anchor->height() / 2.0 > 0.55 * screenHeight});
  }
  return shown;
}

namespace {

constexpr int kTourCardWidth = 320;

void setTextFont(QLabel* label, TextRole role, QFont::Weight weight) {
  QFont font = Theme::current().font(role);
  font.setWeight(weight);
  label->setFont(font);
}

}  // namespace

// The card stands out of the dimmed window in the inverse surface colours:
// dark on a light theme, light on a dark one.
TourCard::TourCard(int index, const TourStep& step, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("tourCard"));
  setMaximumWidth(kTourCardWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(space::lg, space::lg, space::lg, space::lg);
  column->setSpacing(space::sm);
  // Counts the whole tour, including steps left out for want of an anchor.
  const int total = int(tourSteps().size());
  counter_ = plainLabel(QStringLiteral("%1 / %2").arg(index + 1).arg(total));
  setTextFont(counter_, TextRole::labelMedium, QFont::DemiBold);
  auto* title = plainLabel(step.title);
  setTextFont(title, TextRole::titleLarge, QFont::Bold);
  auto* body = plainLabel(step.body);
  body->setWordWrap(true);
  setTextFont(body, TextRole::bodyMedium, QFont::Normal);
  next_ = filledButton(index + 1 == total ? localizedMessage(QStringLiteral("Done"), QStringLiteral("tourDone"))
                                          : localizedMessage(QStringLiteral("Next"), QStringLiteral("tourNext")),
                       QStringLiteral("tourNext"), [this] { emit nextRequested(); });
  column->addWidget(counter_);
  column->addWidget(title);
  column->addWidget(body);
  column->addWidget(next_, 0, Qt::AlignRight);
}

QString TourCard::counterText() const { return counter_->text(); }

void TourCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Theme::current().scheme().inverseSurface);
  painter.drawRoundedRect(QRectF(rect()), radius::lg, radius::lg);
}

CoachMarkOverlay::CoachMarkOverlay(QWidget* window, QList<ShownTourStep> steps)
    : QWidget(window), steps_(std::move(steps)), skip_(new QPushButton(localizedMessage(QStringLiteral("Skip tour"), QStringLiteral("tourSkip")), this)) {
  setObjectName(QStringLiteral("coachMarkOverlay"));
  skip_->setObjectName(QStringLiteral("tourSkip"));
  skip_->setFlat(true);
  skip_->setCursor(Qt::PointingHandCursor);
  // Over the scrim, which is dark in both themes: the inverse text of a dark
  // surface, the dark scheme's own on-surface colour.
  QFont skipFont = Theme::current().font(TextRole::labelLarge);
  skipFont.setWeight(QFont::DemiBold);
  skip_->setFont(skipFont);
  skip_->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: %2px %3px; }")
                           .arg(withAlpha(Theme::current().scheme().brightness == Brightness::dark
                                              ? Theme::current().scheme().onSurface
                                              : Theme::current().scheme().inverseOnSurface,
                                          230)
                                    .name(QColor::HexArgb))
                           .arg(space::sm - space::xxs)
                           .arg(space::md - space::xxs));
  connect(skip_, &QPushButton::clicked, this, &CoachMarkOverlay::skip);
  // The overlay is a plain child outside any layout, so it has to watch the window to follow its
  // size; eventFilter() does that.
  window->installEventFilter(this);
  setGeometry(window->rect());
  showStep();
  show();
  raise();
}

// The current target in the window's coordinates, widened by 6 px on each side: a 100x40 control
// at (50, 20) gives 112x52 at (44, 14). The overlay covers the window from its origin, so the same
// numbers serve for painting and for placing the card. Without a target the rectangle is empty,
// the window is dimmed with no hole, and the card is clamped to the top left corner.
QRectF CoachMarkOverlay::targetRect() const {
  if (current_ >= steps_.size() || !steps_[current_].target) return {};
  QWidget* target = steps_[current_].target;
  const QRectF rect(QPointF(target->mapTo(parentWidget(), QPoint(0, 0))), QSizeF(target->size()));
  return rect.adjusted(-6, -6, 6, 6);
}

// A target scrolled out of its page (the shortcuts, low on a short window)
// is scrolled in first, else the step would dim the window around nothing.
// Once moved, its card goes above or below by where it now stands.
void CoachMarkOverlay::bringTargetIntoView() {
  if (current_ >= steps_.size() || !steps_[current_].target) return;
  QWidget* target = steps_[current_].target;
  for (QWidget* w = target->parentWidget(); w && w != parentWidget(); w = w->parentWidget()) {
    auto* area = qobject_cast<QScrollArea*>(w);
    // Only an area whose content holds the target can scroll it; the first such area going upwards
    // is used and the walk ends there.
    if (!area || !area->widget() || !area->widget()->isAncestorOf(target)) continue;
    const int before = target->mapToGlobal(QPoint(0, 0)).y();
    area->ensureWidgetVisible(target, 0, space::xxl);
    const int after = target->mapToGlobal(QPoint(0, 0)).y();
    // An unmoved target keeps the side chosen by buildShownSteps(). Otherwise the same 55% rule is
    // applied to the new position, and the result is stored in the step for showStep() to read.
    if (after != before) {
      const QScreen* screen = window()->screen();
      const double screenHeight = screen ? screen->geometry().height() : window()->height();
      steps_[current_].cardAbove = after + target->height() / 2.0 > 0.55 * screenHeight;
    }
    return;
  }
}

// Builds the card for the current step from scratch; used for the first step, for each further one
// and after a resize. With no step left it only drops the old card.
void CoachMarkOverlay::showStep() {
  // Deferred because this can run inside the click of the old card's own button.
  if (card_) card_->deleteLater();
  if (current_ >= steps_.size()) return;
  card_ = new TourCard(steps_[current_].index, steps_[current_].step, this);
  connect(card_, &TourCard::nextRequested, this, &CoachMarkOverlay::next);
  // The texts' style-sheet fonts apply at polish; measured before it, the
  // wrapped body came out too short and was cut off.
  card_->ensurePolished();
  card_->adjustSize();
  // Has to come before targetRect(), as scrolling moves the target and may switch the card's side.
  bringTargetIntoView();
  const QRectF target = targetRect();
  const int cardWidth = std::min(kTourCardWidth, card_->sizeHint().width());
  card_->setFixedWidth(cardWidth);
  // The body wraps, so the height is only known once the width is fixed; the layout is asked for
  // the height at exactly that width.
  card_->setFixedHeight(card_->layout()->totalHeightForWidth(cardWidth));
  const int gap = space::lg;
  // Centred on the target but kept a gap away from both edges. The inner max keeps the upper bound
  // from falling below the lower one, which std::clamp does not allow: for a gap of 16, a 300-wide
  // window and a 320-wide card, the bound would be -36 and becomes 16.
  const int x = std::clamp(int(target.center().x() - cardWidth / 2.0), gap, std::max(gap, width() - cardWidth - gap));
  const int y = steps_[current_].cardAbove ? int(target.top()) - card_->height() - gap : int(target.bottom()) + gap;
  // Clamped in the same way, so in a low window the card may cover part of the target rather than
  // leave the window.
  card_->move(x, std::clamp(y, gap, std::max(gap, height() - card_->height() - gap)));
  card_->show();
  skip_->adjustSize();
  skip_->move(width() - skip_->width() - space::lg, space::xxxl + space::lg);
  update();
}

// Past the last step the overlay hides, reports and only then schedules its deletion. Deleting it
// at once would destroy the button whose click is still being handled, along with the card around
// it.
void CoachMarkOverlay::next() {
  ++current_;
  if (current_ >= steps_.size()) {
    hide();
    emit finished();
    deleteLater();
    return;
  }
  showStep();
}

// Ends the tour from any step; show() connects this signal to the same handler as finished, so a
// skipped tour counts as seen too.
void CoachMarkOverlay::skip() {
  hide();
  emit skipped();
  deleteLater();
}

void CoachMarkOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath dim;
  dim.addRect(QRectF(rect()));
  const QRectF target = targetRect();
  if (!target.isEmpty()) {
    QPainterPath hole;
    if (current_ < steps_.size() && steps_[current_].step.circle) {
      // Half the longer side: a 112x52 target gets a radius of 56, so the circle reaches past its
      // top and bottom.
      const double r = std::max(target.width(), target.height()) / 2;
      hole.addEllipse(target.center(), r, r);
    } else {
      hole.addRoundedRect(target, radius::lg, radius::lg);
    }
    dim = dim.subtracted(hole);
  }
  painter.fillPath(dim, withAlpha(Theme::current().scheme().scrim, int(0.78 * 255)));
}

// The empty body leaves the press accepted; QWidget's own handler would ignore it and pass it on
// to the window underneath.
void CoachMarkOverlay::mousePressEvent(QMouseEvent*) {}  // taps on the dim layer do nothing

bool CoachMarkOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    showStep();
  }
  // The event is only observed, and the window still handles its own resize.
  return QWidget::eventFilter(watched, event);
}

// What the coroutines and the overlay's end handler share. `flight` is the run that callers of
// flight() join, `gate` exists from the moment show() decides to go ahead until the tour ends, and
// `overlay` is a non-owning pointer that turns null when the window deletes its child.
struct OnboardingTour::State {
  TourPorts ports;
  std::optional<SharedTask<void>> flight;
  std::optional<Completer<void>> gate;
  QPointer<CoachMarkOverlay> overlay;
};

namespace {

// Completing wakes whoever awaits the gate's task, and the reset lets a later show() start afresh.
// A second call finds no gate and does nothing, so the end handler, the error paths and the
// destructor may all call it.
void releaseGate(const std::shared_ptr<OnboardingTour::State>& state) {
  if (state->gate) {
    state->gate->complete();
    state->gate.reset();
  }
}

// Swallows a failing write because the end handler releases the gate right after this call; an
// exception passing through would leave the callers waiting.
void markTourSeen(const std::shared_ptr<OnboardingTour::State>& state) {
  try {
    if (state->ports.writeTourVersion) state->ports.writeTourVersion(1);
  } catch (...) {
    appLog(QStringLiteral("[tour] storing the seen version failed: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

// A missing port or a failed read gives 0, which show() takes as not yet seen.
qint64 readTourVersion(const TourPorts& ports) {
  try {
    return ports.readTourVersion ? ports.readTourVersion() : 0;
  } catch (...) {
    appLog(QStringLiteral("[tour] reading the seen version failed (the tour shows): ") +
               describeException(std::current_exception()),
           LogLevel::warning);
    return 0;
  }
}

bool hasOpenOverlay(QWidget* window) {
  for (const OverlayRoute* route : window->findChildren<OverlayRoute*>())
    if (route->isVisible() && !route->isClosed()) return true;
  return false;
}

QCoro::Task<> show(std::shared_ptr<OnboardingTour::State> state, QPointer<QWidget> window) {
  try {
    if (state->gate) {
      // A copy of the task, held locally because releaseGate() destroys the gate while this caller
      // is still waiting on it.
      SharedTask<void> running = state->gate->task();
      co_await running;
      co_return;
    }
    if (readTourVersion(state->ports) > 0 || !window) co_return;
    bool leanback = false;
    try {
      // A missing port counts as no, and so does a throwing one, since the flag then keeps its
      // initial false.
      leanback = state->ports.isLeanbackDevice && state->ports.isLeanbackDevice();
    } catch (...) {
      appLog(QStringLiteral("[onboarding_tour] leanback capability probe threw ") +
                 describeException(std::current_exception()) +
                 QStringLiteral(" (fail-open; showing existing onboarding tour)"),
             LogLevel::warning);
    }
    if (!window) co_return;
    if (leanback) {
      // Stored as seen without showing anything, so later starts end at the version check above.
      markTourSeen(state);
      co_return;
    }
    // From here on each early exit has to release the gate, or callers that found it would keep
    // waiting.
    state->gate.emplace();
    SharedTask<void> done = state->gate->task();
    const QScreen* screen = window->screen();
    const QList<ShownTourStep> steps =
        buildShownSteps(state->ports, screen ? screen->geometry().height() : window->height());
    if (steps.isEmpty()) {
      releaseGate(state);  // no marker: the next cold start tries again
      co_return;
    }
    // A dialog over the window (the block dialog at sign-in) would sit under
    // the dimming with the tour pointing at what it covers.
    if (hasOpenOverlay(window)) {
      appLog(QStringLiteral("[tour] a dialog is open over the window; the tour waits for the next start"));
      releaseGate(state);
      co_return;
    }
    try {
      auto* overlay = new CoachMarkOverlay(window, steps);
      state->overlay = overlay;
      // Weak, so the overlay's connections do not keep the state alive; if the state is gone, the
      // handler does nothing.
      const std::weak_ptr<OnboardingTour::State> weak = state;
      auto end = [weak] {
        if (auto s = weak.lock()) {
          markTourSeen(s);
          releaseGate(s);
        }
      };
      QObject::connect(overlay, &CoachMarkOverlay::finished, end);
      QObject::connect(overlay, &CoachMarkOverlay::skipped, end);
    } catch (...) {
      appLog(QStringLiteral("[onboarding_tour] coach.show threw ") + describeException(std::current_exception()) +
                 QStringLiteral(" (library overlay race; tour skipped this launch, will retry next cold start "
                                "since version marker NOT written)"),
             LogLevel::warning);
      releaseGate(state);
      co_return;
    }
    // Suspends until the tour is finished or skipped, or until the destructor releases the gate.
    co_await done;
  } catch (...) {
    appLog(QStringLiteral("[onboarding_tour] showIfNeeded threw ") + describeException(std::current_exception()) +
               QStringLiteral(" (fail-open; releasing gate so subsequent dialogs do not wait forever)"),
           LogLevel::warning);
    releaseGate(state);
  }
}

QCoro::Task<> flight(std::shared_ptr<OnboardingTour::State> state, QPointer<QWidget> window) {
  if (!state->flight) {
    state->flight = SharedTask<void>::start(show(state, window));
    SharedTask<void> mine = *state->flight;
    // Dropped once done, so a later home entry checks the marker again.
    [](std::shared_ptr<OnboardingTour::State> s, SharedTask<void> task) -> QCoro::Task<> {
      try {
        co_await task;
      } catch (...) {
        appLog(QStringLiteral("[onboarding_tour] showIfNeeded single-flight runner threw ") +
                   describeException(std::current_exception()) +
                   QStringLiteral(" (fail-open; releasing all coalesced callers)"),
               LogLevel::warning);
      }
      s->flight.reset();
    }(state, mine);
  }
  // A run that ended without waiting, for instance because the tour was already seen, may have
  // cleared the flight by now.
  if (!state->flight) co_return;
  // Copied for the same reason as in show(): the runner above resets the stored task while callers
  // still await it.
  SharedTask<void> shared = *state->flight;
  co_await shared;
}

}  // namespace

OnboardingTour::OnboardingTour(TourPorts ports) : state_(std::make_shared<State>()) {
  state_->ports = std::move(ports);
}

// Releasing the gate lets suspended callers finish. The seen marker is not written here, so a tour
// cut short this way can show again.
OnboardingTour::~OnboardingTour() {
  if (state_->overlay) state_->overlay->deleteLater();
  releaseGate(state_);
}

QCoro::Task<> OnboardingTour::runTourSingleFlight(QPointer<QWidget> window) { return flight(state_, std::move(window)); }
// Skips the joining in flight(); a call during a running tour still waits, because show() finds
// the gate.
QCoro::Task<> OnboardingTour::showIfNeeded(QPointer<QWidget> window) { return show(state_, std::move(window)); }
CoachMarkOverlay* OnboardingTour::overlay() const { return state_->overlay; }


// A null tour returns at once. The tour pointer is used only for this first call; what runs
// afterwards holds the shared state itself.
QCoro::Task<> runTour(OnboardingTour* tour, QPointer<QWidget> window) {
  if (!tour) co_return;
  auto touring = tour->runTourSingleFlight(std::move(window));
  co_await std::move(touring);
}


}  // namespace quorvex
