#include "shell/navigation/onboarding_tour.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "foundation/async/budget.h"
#include "foundation/async/shared_task.h"
#include "foundation/logging/app_log.h"
#include "foundation/async/failure.h"

namespace quorvex {

QList<TourStep> tourSteps() {
  // Built on every call so the texts follow the current language.
  return {
      {QStringLiteral("homeAnchorStart"), QStringLiteral("tour_hero"), localizedMessage(QStringLiteral("One-tap start"), QStringLiteral("tourHeroTitle")),
       localizedMessage(QStringLiteral("Tap the power button to connect to an encrypted line. Once connected the status turns green and your traffic is forwarded through encrypted nodes."),
                        QStringLiteral("tourHeroBody")), true},
      {QStringLiteral("homeAnchorTun"), QStringLiteral("tour_tun"), localizedMessage(QStringLiteral("Virtual adapter (TUN)"), QStringLiteral("tourTunTitle")),
       localizedMessage(QStringLiteral("When apps such as the terminal, Cursor, VS Code or games cannot use the proxy, turn on the virtual adapter to take over all network traffic."),
                        QStringLiteral("tourTunBody")), false},
      {QStringLiteral("homeAnchorActions"), QStringLiteral("tour_actions"), localizedMessage(QStringLiteral("Shortcuts"), QStringLiteral("tourActionsTitle")),
       localizedMessage(QStringLiteral("The shortcuts you use every day are gathered here: buying a plan, help, and inviting friends for rewards. More settings and contact details are under \"Settings\" on the left."),
                        QStringLiteral("tourActionsBody")),
       false},
  };
}

QList<ShownTourStep> buildShownSteps(const TourPorts& ports, double screenHeight) {
  QList<ShownTourStep> shown;
  const QList<TourStep>& steps = tourSteps();
  for (int i = 0; i < steps.size(); ++i) {
    QWidget* anchor = ports.findAnchor ? ports.findAnchor(steps[i].anchor) : nullptr;
    if (!anchor || !anchor->isVisible() || anchor->width() <= 0 || anchor->height() <= 0) continue;
    const double top = anchor->mapToGlobal(QPoint(0, 0)).y();
    shown.append({i, steps[i], anchor, top + anchor->height() / 2.0 > 0.55 * screenHeight});
  }
  return shown;
}

TourCard::TourCard(int index, const TourStep& step, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("tourCard"));
  setMaximumWidth(320);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(8);
  const int total = int(tourSteps().size());
  counter_ = new QLabel(QStringLiteral("%1 / %2").arg(index + 1).arg(total));
  counter_->setStyleSheet(QStringLiteral("color: rgba(255,255,255,178); font-size: 12px; font-weight: 600;"));
  auto* title = new QLabel(step.title);
  title->setStyleSheet(QStringLiteral("color: white; font-size: 18px; font-weight: 700;"));
  auto* body = new QLabel(step.body);
  body->setWordWrap(true);
  body->setStyleSheet(QStringLiteral("color: rgba(255,255,255,235); font-size: 14px; line-height: 150%;"));
  next_ = new QPushButton(index + 1 == total ? localizedMessage(QStringLiteral("Done"), QStringLiteral("tourDone")) : localizedMessage(QStringLiteral("Next"), QStringLiteral("tourNext")));
  next_->setObjectName(QStringLiteral("tourNext"));
  next_->setCursor(Qt::PointingHandCursor);
  next_->setStyleSheet(QStringLiteral("QPushButton { background: #1c1b1f; color: white; border: none; "
                                      "border-radius: 18px; padding: 8px 20px; font-weight: 600; }"));
  column->addWidget(counter_);
  column->addWidget(title);
  column->addWidget(body);
  column->addWidget(next_, 0, Qt::AlignRight);
  connect(next_, &QPushButton::clicked, this, &TourCard::nextRequested);
}

QString TourCard::counterText() const { return counter_->text(); }

void TourCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x2b, 0x29, 0x30));
  painter.drawRoundedRect(QRectF(rect()), 16, 16);
}

CoachMarkOverlay::CoachMarkOverlay(QWidget* window, QList<ShownTourStep> steps)
    : QWidget(window), steps_(std::move(steps)), skip_(new QPushButton(localizedMessage(QStringLiteral("Skip tour"), QStringLiteral("tourSkip")), this)) {
  setObjectName(QStringLiteral("coachMarkOverlay"));
  skip_->setObjectName(QStringLiteral("tourSkip"));
  skip_->setFlat(true);
  skip_->setCursor(Qt::PointingHandCursor);
  skip_->setStyleSheet(QStringLiteral("QPushButton { color: rgba(255,255,255,230); font-size: 14px; "
                                      "font-weight: 600; background: transparent; border: none; padding: 6px 10px; }"));
  connect(skip_, &QPushButton::clicked, this, &CoachMarkOverlay::skip);
  window->installEventFilter(this);
  setGeometry(window->rect());
  showStep();
  show();
  raise();
}

QRectF CoachMarkOverlay::targetRect() const {
  if (current_ >= steps_.size() || !steps_[current_].target) return {};
  QWidget* target = steps_[current_].target;
  const QRectF rect(QPointF(target->mapTo(parentWidget(), QPoint(0, 0))), QSizeF(target->size()));
  return rect.adjusted(-6, -6, 6, 6);
}

void CoachMarkOverlay::showStep() {
  if (card_) card_->deleteLater();
  if (current_ >= steps_.size()) return;
  card_ = new TourCard(steps_[current_].index, steps_[current_].step, this);
  connect(card_, &TourCard::nextRequested, this, &CoachMarkOverlay::next);
  // The texts' style-sheet fonts apply at polish; measured before it, the
  // wrapped body came out too short and was cut off.
  card_->ensurePolished();
  card_->adjustSize();
  const QRectF target = targetRect();
  const int cardWidth = std::min(320, card_->sizeHint().width());
  card_->setFixedWidth(cardWidth);
  card_->setFixedHeight(card_->layout()->totalHeightForWidth(cardWidth));
  const int x = std::clamp(int(target.center().x() - cardWidth / 2.0), 16, std::max(16, width() - cardWidth - 16));
  const int y = steps_[current_].cardAbove ? int(target.top()) - card_->height() - 16 : int(target.bottom()) + 16;
  card_->move(x, std::clamp(y, 16, std::max(16, height() - card_->height() - 16)));
  card_->show();
  skip_->adjustSize();
  skip_->move(width() - skip_->width() - 16, 48);
  update();
}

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
      const double r = std::max(target.width(), target.height()) / 2;
      hole.addEllipse(target.center(), r, r);
    } else {
      hole.addRoundedRect(target, 16, 16);
    }
    dim = dim.subtracted(hole);
  }
  painter.fillPath(dim, QColor(0, 0, 0, int(0.78 * 255)));
}

void CoachMarkOverlay::mousePressEvent(QMouseEvent*) {}  // taps on the dim layer do nothing

bool CoachMarkOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    showStep();
  }
  return QWidget::eventFilter(watched, event);
}

struct OnboardingTour::State {
  TourPorts ports;
  std::optional<SharedTask<void>> flight;
  std::optional<Completer<void>> gate;
  QPointer<CoachMarkOverlay> overlay;
};

namespace {

void releaseGate(const std::shared_ptr<OnboardingTour::State>& state) {
  if (state->gate) {
    state->gate->complete();
    state->gate.reset();
  }
}

void markTourSeen(const std::shared_ptr<OnboardingTour::State>& state) {
  try {
    if (state->ports.writeTourVersion) state->ports.writeTourVersion(1);
  } catch (...) {
    appLog(QStringLiteral("[tour] storing the seen version failed: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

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

QCoro::Task<> show(std::shared_ptr<OnboardingTour::State> state, QPointer<QWidget> window) {
  try {
    if (state->gate) {
      SharedTask<void> running = state->gate->task();
      co_await running;
      co_return;
    }
    if (readTourVersion(state->ports) > 0 || !window) co_return;
    bool leanback = false;
    try {
      leanback = state->ports.isLeanbackDevice && state->ports.isLeanbackDevice();
    } catch (...) {
      appLog(QStringLiteral("[onboarding_tour] leanback capability probe threw ") +
                 describeException(std::current_exception()) +
                 QStringLiteral(" (fail-open; showing existing onboarding tour)"),
             LogLevel::warning);
    }
    if (!window) co_return;
    if (leanback) {
      markTourSeen(state);
      co_return;
    }
    state->gate.emplace();
    SharedTask<void> done = state->gate->task();
    const QScreen* screen = window->screen();
    const QList<ShownTourStep> steps =
        buildShownSteps(state->ports, screen ? screen->geometry().height() : window->height());
    if (steps.isEmpty()) {
      releaseGate(state);  // no marker: the next cold start tries again
      co_return;
    }
    try {
      auto* overlay = new CoachMarkOverlay(window, steps);
      state->overlay = overlay;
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
  if (!state->flight) co_return;
  SharedTask<void> shared = *state->flight;
  co_await shared;
}

}  // namespace

OnboardingTour::OnboardingTour(TourPorts ports) : state_(std::make_shared<State>()) {
  state_->ports = std::move(ports);
}

OnboardingTour::~OnboardingTour() {
  if (state_->overlay) state_->overlay->deleteLater();
  releaseGate(state_);
}

QCoro::Task<> OnboardingTour::runTourSingleFlight(QPointer<QWidget> window) { return flight(state_, std::move(window)); }
QCoro::Task<> OnboardingTour::showIfNeeded(QPointer<QWidget> window) { return show(state_, std::move(window)); }
CoachMarkOverlay* OnboardingTour::overlay() const { return state_->overlay; }

}  // namespace quorvex
