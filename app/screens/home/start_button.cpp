/*
 * Paints the round start control with its status pill, and turns a tap into a queued start or stop
 * request. Changes in the home context's providers and sources lead to refresh, which gathers the
 * inputs, derives one view state and hands its phase to the circle and the pill. A tap flips the
 * intent at once, so the control shows the wish before the core follows; the debounced gate then
 * makes the request, and settleAfterGate sets the intent back to what the provider really says.
 * The gate and the help hand-off are static coroutines that hold the button by QPointer, because
 * the widget may be deleted while they wait.
 */
#include "screens/home/start_button.h"

#include <QEasingCurve>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "models/enums/screen_enums.h"
#include "foundation/async/budget.h"
#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "shell/navigation/focus_scope.h"
#include "state/app_debouncer.h"
#include "state/derived_state.h"
#include "state/state_container.h"
#include "tun_proxy/system_proxy_service.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/toast/toast_host.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

constexpr int kCircle = 108;
// Margin on each side of the circle for what is painted outside it. The outermost halo ring
// reaches 2 + 20 * 0.9 = 20 px past an unscaled circle, so a smaller margin would clip the glow at
// the widget's edge.
constexpr int kHaloRoom = 22;

QColor withAlpha(QColor color, double opacity) {
  color.setAlphaF(float(opacity));
  return color;
}

}  // namespace

// The braces follow the field order of PhaseColors: fill, foreground, pill background, pill text,
// halo. The theme is read on each call and nothing is kept, so a repaint takes the colours current
// at that moment.
PhaseColors phaseColors(ConnectionPhase phase) {
  const ColorScheme& s = Theme::current().scheme();
  const StatusColor& ok = Theme::current().status().success;
  const StatusColor& warn = Theme::current().status().warning;
  switch (phase) {
    case ConnectionPhase::connected: return {ok.color, ok.onColor, ok.container, ok.onContainer, false};
    case ConnectionPhase::connectedWithProxyDegraded:
    case ConnectionPhase::pausedClearFailed:
      return {warn.color, warn.onColor, warn.container, warn.onContainer, false};
    // A failure is the warning's strong tone, apart from the degraded fill.
    case ConnectionPhase::failed:
      // The pill takes the same strong tone at 12 % opacity behind text in the full tone, so both
      // parts belong together and the text stays readable.
      return {warn.onContainer, warn.onColor, withAlpha(warn.onContainer, 0.12), warn.onContainer, true};
    case ConnectionPhase::preparing:
    case ConnectionPhase::connecting:
    case ConnectionPhase::autoRecovering:
      return {s.primaryContainer, s.onPrimaryContainer, s.primaryContainer, s.onPrimaryContainer, true};
    case ConnectionPhase::pausedByTrustedWifi:
      return {s.surfaceContainerHighest, s.onSurface, s.surfaceContainerHighest, s.onSurface, false};
    case ConnectionPhase::disconnecting:
      return {s.surfaceContainerHighest, s.onSurface, s.surfaceContainerHighest, s.onSurface, true};
    case ConnectionPhase::disconnected:
      return {s.primary, s.onPrimary, s.surfaceContainerHighest, s.onSurface, true};
  }
  // A phase without a case above ends here with invalid default colours and no halo, so a new
  // phase needs its own case.
  return {};
}

// Both account outcomes share one text. An outcome that falls to the default gives none, and
// runStartGate then logs the refusal without a toast.
std::optional<QString> startRefusalMessage(StartRequestOutcome outcome) {
  switch (outcome) {
    case StartRequestOutcome::blockedAccount:
    case StartRequestOutcome::blockedNoSession:
      return localizedMessage(QStringLiteral("Your account cannot start right now. Please check the Account page"), QStringLiteral("homeStartBlockedAccount"));
    case StartRequestOutcome::notReady: return localizedMessage(QStringLiteral("The core is not ready yet. Please try again later"), QStringLiteral("homeStartNotReady"));
    case StartRequestOutcome::blockedConfigNotApplied: return localizedMessage(QStringLiteral("The line configuration could not be applied. Please try again later"), QStringLiteral("homeStartConfigNotApplied"));
    case StartRequestOutcome::blockedNoProfileIdentity:
      return localizedMessage(QStringLiteral("No line configuration available. Refresh the lines or sign in again"), QStringLiteral("homeStartNoConfig"));
    default: return std::nullopt;
  }
}

// The tail brings its own comma and is appended without a space: for "Home" the English text reads
// "Trusted network 'Home' matched, but the system proxy state is unconfirmed".
QString trustedNetworkNoticeText(const QString& name, bool unconfirmed) {
  QString text = localizedMessage(QStringLiteral("Trusted network '{x}' matched"), QStringLiteral("homeTrustedNetworkMatched"), {name});
  if (unconfirmed) text += localizedMessage(QStringLiteral(", but the system proxy state is unconfirmed"), QStringLiteral("homeTrustedProxyUnconfirmed"));
  return text;
}

// ---- pill -------------------------------------------------------------

StatusPill::StatusPill(QWidget* parent) : QWidget(parent) {
  setFont(Theme::current().font(TextRole::labelLarge));
  // The role font is set first, so the copy taken here differs from it in weight alone.
  QFont f = font();
  f.setWeight(QFont::DemiBold);
  setFont(f);
}

void StatusPill::setPhase(ConnectionPhase phase, const QString& label) {
  phase_ = phase;
  text_ = label;
  // The size hint depends on the text and on the phase, so the layout has to be told as well; a
  // repaint alone would leave the pill in the space of the old label.
  updateGeometry();
  update();
}

QSize StatusPill::sizeHint() const {
  const QFontMetrics fm(font());
  // The connected phase has a 6 px dot and a 6 px gap before the text. With 12 px of padding at
  // either end, a label 60 px wide gives a hint of 84, or 96 when connected. paintEvent uses the
  // same numbers, so both must change together.
  const int dot = phase_ == ConnectionPhase::connected ? 12 : 0;
  return {fm.horizontalAdvance(text_) + 24 + dot, fm.height() + 10};
}

void StatusPill::paintEvent(QPaintEvent*) {
  const PhaseColors colors = phaseColors(phase_);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QSize hint = sizeHint();
  // The pill is drawn at its hinted width in the middle of the widget, so extra width from the
  // layout doesn't stretch it.
  QRectF box((width() - hint.width()) / 2.0, 0, hint.width(), height());
  p.setPen(Qt::NoPen);
  p.setBrush(colors.pillBackground);
  p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  qreal x = box.left() + 12;
  if (phase_ == ConnectionPhase::connected) {
    p.setBrush(colors.pillText);
    p.drawEllipse(QRectF(x, box.center().y() - 3, 6, 6));
    x += 12;
  }
  p.setPen(colors.pillText);
  p.drawText(QRectF(x, box.top(), box.right() - 12 - x, box.height()), Qt::AlignCenter, text_);
}

// ---- circle -----------------------------------------------------------

class StartCircle : public QWidget {
 public:
  // Mouse and keyboard both end in the owner's onTap, so the rules for a tap stand in one place.
  // The spinner loops without end at one turn a second; its value changes just ask for a repaint,
  // and paintEvent reads the angle back.
  explicit StartCircle(StartButton* owner) : QWidget(owner), owner_(owner) {
    setFixedSize(kCircle + 2 * kHaloRoom, kCircle + 2 * kHaloRoom);
    setCursor(Qt::PointingHandCursor);
    keys_ = new KeyboardActivatable(this, [owner] { owner->onTap(); });
    setAccessibleName(localizedMessage(QStringLiteral("Start/Stop"), QStringLiteral("action_start")));
    spin_ = new QVariantAnimation(this);
    spin_->setStartValue(0.0);
    spin_->setEndValue(360.0);
    spin_->setDuration(1000);
    spin_->setLoopCount(-1);
    connect(spin_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  }
  void setPhase(ConnectionPhase phase) {
    phase_ = phase;
    // refresh calls this on every redraw, often with an unchanged phase, so a running spinner is
    // left to go on from its angle. Outside the busy phases it is stopped, which also ends its
    // repaints.
    if (isBusyPhase(phase) && spin_->state() != QAbstractAnimation::Running) spin_->start();
    if (!isBusyPhase(phase)) spin_->stop();
    update();
  }
  void setScale(double scale) {
    scale_ = scale;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const PhaseColors colors = phaseColors(phase_);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = rect().center() + QPointF(0.5, 0.5);
    // The pulse counts in busy phases only. In the others the circle has its full size, even while
    // the pulse is still sending values.
    const double scale = isBusyPhase(phase_) ? scale_ : 1.0;
    const double radius = kCircle / 2.0 * scale;
    if (colors.halo) {
      // A soft halo: rings of falling opacity outside the circle.
      for (int i = 20; i >= 1; --i) {
        QColor c = colors.fill;
        // The rings are filled discs painted from the largest inwards, so they overlap and the
        // glow grows denser towards the circle. One ring's own opacity runs from about 0.006 at i
        // = 20 to about 0.117 at i = 1.
        c.setAlphaF(float(0.35 * (1.0 - double(i) / 21.0) * 0.35));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(centre, radius + 2 + i * 0.9, radius + 2 + i * 0.9);
      }
    }
    p.setPen(Qt::NoPen);
    p.setBrush(colors.fill);
    p.drawEllipse(centre, radius, radius);
    if (isBusyPhase(phase_)) {
      QPen pen(colors.foreground, 3);
      pen.setCapStyle(Qt::RoundCap);
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      const QRectF arc(centre.x() - 20, centre.y() - 20, 40, 40);
      // Qt counts arc angles in sixteenths of a degree, anticlockwise. The negated start makes the
      // spinner turn clockwise: 90 degrees gives -1440. The arc itself spans three quarters of a
      // circle.
      const int start = int(spin_->currentValue().toDouble() * 16);
      p.drawArc(arc, -start, 270 * 16);
    } else {
      const IconName glyph = phase_ == ConnectionPhase::failed ? IconName::warning : IconName::bolt;
      const QPixmap pix = iconPixmap(glyph, colors.foreground, 48, devicePixelRatioF());
      // The whole pixmap, whatever its size in device pixels, is fitted into 48 logical pixels, so
      // the glyph keeps its size on scaled screens.
      p.drawPixmap(QRectF(centre.x() - 24, centre.y() - 24, 48, 48), pix, QRectF(pix.rect()));
    }
    if (keys_->ringShown()) KeyboardActivatable::paintRing(p, QRectF(centre.x() - radius, centre.y() - radius,
                                                                     2 * radius, 2 * radius));
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Letting go outside the widget cancels the tap. The test uses the whole square, so the halo
    // room around the circle reacts too.
    if (rect().contains(event->position().toPoint())) owner_->onTap();
  }

 private:
  StartButton* owner_;
  KeyboardActivatable* keys_;
  ConnectionPhase phase_ = ConnectionPhase::disconnected;
  double scale_ = 1.0;
  QVariantAnimation* spin_;
};

// ---- button -----------------------------------------------------------

StartButton::StartButton(HomeContext& home, QWidget* parent) : QWidget(parent), home_(home) {
  // Intent and recovery are taken before the listeners are attached, so the first change is
  // compared with the real state and not with the members' defaults.
  startIntent_ = home_.derived.isStartProvider.value();
  lastRecovery_ = home_.sources.recovery();
  recoveryNoticeTimer_ = appClock().createTimer();
  recoveryNoticeTimer_->setSingleShot(true);
  // The phase is read again when the delay has run out, so the announcement is asked for only
  // while the recovery is still going on. An unset port skips it.
  recoveryNoticeTimer_->setCallback([this] {
    if (home_.sources.recovery().phase == RecoveryPhase::recovering && home_.ports.requestRecoveryAnnouncement) {
      home_.ports.requestRecoveryAnnouncement();
    }
  });

  pulse_ = new QVariantAnimation(this);
  pulse_->setStartValue(1.0);
  // At the peak the 108 px circle measures about 114.5 px. One run takes 1.5 s, so growing and
  // shrinking back takes 3 s.
  pulse_->setEndValue(1.06);
  pulse_->setDuration(1500);
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
  pulse_->setEasingCurve(curve);
  connect(pulse_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { circle_->setScale(v.toDouble()); });
  // Qt sends finished when a run reaches its end, not when it is stopped part way, so the stop in
  // setPulse is not answered by a new start here.
  connect(pulse_, &QVariantAnimation::finished, this, [this] {
    // Forward and back for as long as the pulse runs.
    pulse_->setDirection(pulse_->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                            : QAbstractAnimation::Forward);
    pulse_->start();
  });

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  body_ = new QWidget(this);
  outer->addWidget(body_);
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  circle_ = new StartCircle(this);
  // The constructor takes the button as owner and first parent; the circle then moves into body_,
  // so that hiding body_ hides it as well.
  circle_->setParent(body_);
  column->addWidget(circle_, 0, Qt::AlignHCenter);
  // The circle's widget already has kHaloRoom of margin below the painted disc, so that margin
  // counts towards the gap to the pill.
  column->addSpacing(space::sm - kHaloRoom);
  pill_ = new StatusPill(body_);
  column->addWidget(pill_, 0, Qt::AlignHCenter);
  trustedNotice_ = plainLabel(body_);
  trustedNotice_->setAlignment(Qt::AlignCenter);
  trustedNotice_->setWordWrap(true);
  trustedNotice_->setFont(Theme::current().font(TextRole::bodySmall));
  column->addSpacing(space::xxs);
  column->addWidget(trustedNotice_);
  // Without a take-over in the context no card is built, and takeOverWarning() returns null.
  if (home_.takeOver) {
    takeOver_ = new TakeOverWarningCard(home_, *home_.takeOver, AppContext::current().service<SystemProxyService>(),
                                        home_.takeOverPorts, body_);
    column->addSpacing(space::sm);
    column->addWidget(takeOver_);
  }

  auto redraw = [this](const auto&, const auto&) { refresh(); };
  const DerivedState& d = home_.derived;
  const StateContainer& s = home_.state;
  // A value equal to the intent means the provider has caught up with the tap: the phase is
  // redrawn and the pulse goes on until the gate settles. A different value means the state
  // changed apart from the tap, so the intent follows it and the pulse ends.
  watches_ << d.isStartProvider.listen([this](const bool&, const bool& next) {
    if (next == startIntent_) return refresh();
    startIntent_ = next;
    setPulse(false);
    refresh();
  });
  // Together with the two connections to HomeSources below, these cover what inputs() and
  // controlShown() read. A value newly read there needs a listener here too, or the phase shown
  // goes stale.
  watches_ << s.coreStatusProvider.listen(redraw) << s.initProvider.listen(redraw)
           << s.realTunEnableProvider.listen(redraw) << s.currentSSIDProvider.listen(redraw)
           << d.suspendProvider.listen(redraw) << s.profilesProvider.listen(redraw);
  connect(&home_.sources, &HomeSources::flagsChanged, this, &StartButton::refresh);
  connect(&home_.sources, &HomeSources::recoveryChanged, this, &StartButton::onRecoveryChanged);
  connect(&home_.sources, &HomeSources::recovered, this, [] {
    showToast(localizedMessage(QStringLiteral("Connection restored"), QStringLiteral("homeConnectionRestored")), std::nullopt, false, kStartMessageDuration);
  });
  // The first draw comes last, since refresh uses the circle, the pill and the notice label
  // without a null check.
  refresh();
}

// Defined here and not in the header, where Timer is just a forward declaration: the unique_ptr
// needs the complete type to delete it.
StartButton::~StartButton() = default;

QWidget* StartButton::circle() const { return circle_; }

bool StartButton::controlShown() const { return !home_.state.profilesProvider.value().isEmpty(); }

bool StartButton::pulsing() const { return pulse_->state() == QAbstractAnimation::Running; }

ConnectionInputs StartButton::inputs() const {
  const StateContainer& s = home_.state;
  ConnectionInputs in;
  in.coreStatus = s.coreStatusProvider.value();
  in.initialised = s.initProvider.value();
  in.applying = home_.sources.configApplying();
  in.startIntent = startIntent_;
  // True from a tap until the provider agrees: after a tap on a stopped control the intent is true
  // while the provider still says false.
  in.pending = home_.derived.isStartProvider.value() != startIntent_;
  in.proxyWriteFailed = home_.sources.systemProxyFailed();
  in.recovery = home_.sources.recovery();
  // The network name is passed on only while the suspend state holds and a start is wanted;
  // otherwise the field stays empty.
  if (home_.derived.suspendProvider.value() && startIntent_) {
    in.trustedNetwork = s.currentSSIDProvider.value();
  }
  in.tunOn = s.realTunEnableProvider.value();
  return in;
}

ConnectionViewState StartButton::viewState() const { return deriveConnectionViewState(inputs()); }

// The phase and the notice text come from the same snapshot of inputs, so they can't disagree.
// phaseShown goes out last, and its listeners find the child widgets already updated.
void StartButton::refresh() {
  body_->setVisible(controlShown());
  const ConnectionInputs in = inputs();
  const ConnectionViewState view = deriveConnectionViewState(in);
  circle_->setPhase(view.phase);
  pill_->setPhase(view.phase, view.label);
  if (isPausedPhase(view.phase)) {
    trustedNotice_->setText(trustedNetworkNoticeText(in.trustedNetwork.value_or(QString()),
                                                     view.phase == ConnectionPhase::pausedClearFailed));
    trustedNotice_->show();
  } else {
    trustedNotice_->hide();
  }
  emit phaseShown();
}

void StartButton::onRecoveryChanged() {
  const RecoveryStatus next = home_.sources.recovery();
  // The timer starts on entering the recovering phase, not on further changes within it. A second
  // change after 6 s doesn't push the announcement back: it still falls due 10 s after the start.
  if (next.phase == RecoveryPhase::recovering && lastRecovery_.phase != RecoveryPhase::recovering) {
    recoveryNoticeTimer_->start(kRecoveryNoticeDelay);
  } else if (next.phase != RecoveryPhase::recovering) {
    recoveryNoticeTimer_->stop();
  }
  // Stored after the comparison above, which needs the earlier phase. onTap judges by this copy
  // too.
  lastRecovery_ = next;
  refresh();
}

void StartButton::setPulse(bool on) {
  if (on) {
    if (pulse_->state() != QAbstractAnimation::Running) {
      pulse_->setDirection(QAbstractAnimation::Forward);
      pulse_->start();
    }
    return;
  }
  // Stopping leaves the animation where it was, so it is rewound and the circle set to full size.
  // Without that the next busy phase would begin at the size where the pulse broke off.
  pulse_->stop();
  pulse_->setDirection(QAbstractAnimation::Forward);
  pulse_->setCurrentTime(0);
  circle_->setScale(1.0);
}

void StartButton::keyPressEvent(QKeyEvent* event) { QWidget::keyPressEvent(event); }

void StartButton::onTap() {
  // While the recovery dialog or the help is open, further taps are dropped here, so a second
  // dialog can't be opened from the button.
  if (helpBusy_) return;
  const StateContainer& s = home_.state;
  const StartTapDecision decision = decideStartTap(s.coreStatusProvider.value(), home_.sources.configApplying(),
                                                   s.initProvider.value(), startIntent_, lastRecovery_);
  if (decision == StartTapDecision::suppressed) return;
  if (decision == StartTapDecision::showRecoveryDialog) {
    // A QCoro task runs at once up to its first wait, so helpBusy_ is already set when this call
    // returns. The task isn't awaited; it ends by itself.
    auto task = runHelpHandOff(QPointer<StartButton>(this), &home_);
    Q_UNUSED(task);
    return;
  }
  const bool next = !startIntent_;
  if (next) {
    // Account limits hold back a start but not a stop. The return comes before the intent changes,
    // so a refused tap doesn't show a start for a moment.
    if (const auto reason = home_.sources.restriction()) {
      if (home_.ports.showAccountBlockDialog) home_.ports.showAccountBlockDialog(*reason, QStringLiteral("startButton"));
      return;
    }
  }
  startIntent_ = next;
  refresh();
  setPulse(next);
  QPointer<StartButton> self(this);
  HomeContext* home = &home_;
  // The lambda keeps this tap's own wish in next, since startIntent_ may be changed by the
  // provider before the delay is over. The button may be gone by then, hence the QPointer; the
  // HomeContext is held by a raw pointer and has to outlive the call.
  home_.debouncer.debounce(
      FunctionTag::updateStatus,
      [self, home, next] {
        auto task = runStartGate(self, home, next);
        Q_UNUSED(task);
      },
      kStartGateDebounce);
}

// Drops the intent in favour of the provider's value. After a refused start the intent was true
// and the provider says false, so the control returns to its stopped look.
void StartButton::settleAfterGate(bool start) {
  startIntent_ = home_.derived.isStartProvider.value();
  setPulse(false);
  // A start that left the provider off is marked as a core failure only when the core isn't
  // connected. With a connected core the refusal had another reason.
  if (start && !startIntent_ && home_.state.coreStatusProvider.value() != CoreStatus::connected &&
      home_.ports.markStartupFailed) {
    home_.ports.markStartupFailed(RecoveryFailureKind::coreDisconnected);
  }
  refresh();
}

QCoro::Task<> StartButton::runStartGate(QPointer<StartButton> self, HomeContext* home, bool start) {
  // Gates queue up: each one puts its own task into the context and waits for the one it found
  // there. The queue lives in the context and not in the button, so a gate still holds its place
  // after its button is deleted.
  SharedTask<void> previous = home->startGate;
  Completer<void> done;
  home->startGate = done.task();
  // Completes the task on every way out, early return and exception included; otherwise the next
  // gate would wait for ever. It is declared after done, so it runs while done still exists.
  struct Finish {
    Completer<void>& done;
    ~Finish() { done.complete(); }
  } finish{done};
  // Read before the wait, because afterwards the earlier gate is no longer running and the answer
  // would be lost.
  const bool waited = previous.isRunning();
  if (waited) co_await previous;
  // The gate before this one started the proxy already: no second start.
  if (waited && start && home->derived.isStartProvider.value()) {
    if (self) self->settleAfterGate(start);
    co_return;
  }
  if (start) {
    // A start also switches the system proxy setting on, before the controller is asked. A stop
    // leaves the setting as it is.
    home->state.networkSettingProvider.update([](NetworkProps props) {
      props.systemProxy = true;
      return props;
    });
  }
  try {
    // A missing controller takes the same way as a failing one: it is logged, a start shows a
    // toast, and the button is still settled at the end.
    if (!home->ports.updateStatus) throw std::runtime_error("no controller");
    auto call = home->ports.updateStatus(start);
    const StartRequestOutcome outcome = co_await std::move(call);
    if (start && outcome != StartRequestOutcome::accepted) {
      appLog(QStringLiteral("[start-gate] hero settled as ") + memberName(outcome), LogLevel::warning);
      if (const auto message = startRefusalMessage(outcome)) {
        showToast(*message, std::nullopt, false, kStartMessageDuration);
      }
    }
  } catch (...) {
    const QString error = describeException(std::current_exception());
    appLog(QStringLiteral("[start-gate] hero threw: ") + error + u'\n', LogLevel::warning);
    if (start) showToast(localizedMessage(QStringLiteral("The line configuration could not be applied. Please try again later"), QStringLiteral("homeConfigNotAppliedToast")), std::nullopt, false, kStartMessageDuration);
  }
  if (self) self->settleAfterGate(start);
}

QCoro::Task<> StartButton::runHelpHandOff(QPointer<StartButton> self, HomeContext* home) {
  if (!self) co_return;
  // Each exit below must clear this flag if the button still lives; one that forgot would leave
  // the button deaf to taps.
  self->helpBusy_ = true;
  try {
    RecoveryDialogChoice choice = RecoveryDialogChoice::dismissed;
    if (home->ports.showRecoveryDialog) {
      auto dialog = home->ports.showRecoveryDialog();
      choice = co_await std::move(dialog);
    }
    if (choice != RecoveryDialogChoice::helpRequested || !self) {
      if (self) self->helpBusy_ = false;
      co_return;
    }
    // The dialog may have been open for a long time, so the phase is read again. If the recovery
    // has ended meanwhile, there is nothing left to help with.
    const RecoveryPhase phase = home->sources.recovery().phase;
    if (phase != RecoveryPhase::failed && phase != RecoveryPhase::recovering) {
      self->helpBusy_ = false;
      co_return;
    }
    // Shared with the listener and the test handed to the help port, so it stays valid for as long
    // as either of them holds it. Once set it is not cleared, even if the earlier failure comes
    // back.
    auto changed = std::make_shared<bool>(false);
    QPointer<HomeSources> sources(&home->sources);
    QMetaObject::Connection watch = QObject::connect(sources, &HomeSources::recoveryChanged, [sources, changed] {
      if (!sources) return;
      const RecoveryStatus status = sources->recovery();
      if (status.phase == RecoveryPhase::idle) *changed = true;
      // A failure of another kind is a different problem from the one help was asked for.
      // coreDisconnected and retryFailed count as the same one, so they leave the help running.
      if (status.phase == RecoveryPhase::failed && status.failureKind &&
          *status.failureKind != RecoveryFailureKind::coreDisconnected &&
          *status.failureKind != RecoveryFailureKind::retryFailed) {
        *changed = true;
      }
    });
    showToast(localizedMessage(QStringLiteral("Preparing a fix…"), QStringLiteral("homePreparingFix")), std::nullopt, false, kStartMessageDuration);
    LocalRescueHelpOutcome answer = LocalRescueHelpOutcome::shown;
    if (home->ports.localRescueHelp) {
      auto help = home->ports.localRescueHelp(QStringLiteral("startupCoreFailure"),
                                              [self, changed] { return bool(self) && !*changed; });
      answer = co_await std::move(help);
    }
    QObject::disconnect(watch);
    if (answer == LocalRescueHelpOutcome::withdrawn) {
      if (auto* toasts = AppContext::current().require<ToastService>().host()) toasts->hideCurrent();
      showToast(localizedMessage(QStringLiteral("The state has changed; the fix for the earlier problem was cancelled"), QStringLiteral("homeFixCancelled")), std::nullopt, false, kStartMessageDuration);
    }
  } catch (...) {
    appLog(QStringLiteral("[recovery-hero] help hand-off failed: ") + describeException(std::current_exception()) +
               u'\n',
           LogLevel::warning);
    showToast(localizedMessage(QStringLiteral("The fix cannot be opened right now. Please try again later"), QStringLiteral("homeFixUnavailable")), std::nullopt, false, kStartMessageDuration);
  }
  if (self) self->helpBusy_ = false;
}

}  // namespace quorvex
