/*
 * Builds the widgets shown while the app starts: the splash, the first-run steps, the line
 * preparation page, the error panel and the slow-start banner. Each is put together in its
 * constructor; afterwards progress reaches the first-run page through setProgress, and the banner
 * switches its button through setBusy. Failures take two steps: attachFailurePanel,
 * coreExitedPanel and startGateFailurePanel turn the facts of a failed start into an
 * ErrorPanelModel, and ErrorActionPanel lays that model out without knowing the failure behind it.
 * So wording and the choice of buttons' actions belong to the model functions, while order,
 * emphasis and icons belong to the panel.
 */
#include "ui_common/theme/tokens.h"
#include "screens/signin/boot_screens.h"

#include <cerrno>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <iterator>

#include "l10n/localized_message.h"
#include "screens/signin/signin_widgets.h"
#include "shell/exit/safe_exit_page.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

// Sets margins and zero spacing, nothing more: the vertical centring comes from the equal
// stretches callers add before the first and after the last widget. The layout installs itself on
// the host, which must not have one yet.
QVBoxLayout* centredColumn(QWidget* host) {
  auto* column = new QVBoxLayout(host);
  column->setContentsMargins(space::xxl, space::xxl, space::xxl, space::xxl);
  column->setSpacing(0);
  return column;
}

// Zero spacing in the column means that the gaps between widgets come from spaceBefore alone; with
// the default of 0 the widget sits directly under the previous one.
void addCentred(QVBoxLayout* column, QWidget* w, int spaceBefore = 0) {
  if (spaceBefore) column->addSpacing(spaceBefore);
  // Wrapping texts take the whole width and centre their lines; a layout
  // alignment would hold them at their one-line width.
  if (auto* label = qobject_cast<QLabel*>(w)) {
    label->setAlignment(Qt::AlignHCenter);
    column->addWidget(label);
  } else if (qobject_cast<CappedColumn*>(w)) {
    column->addWidget(w);
  } else {
    column->addWidget(w, 0, Qt::AlignHCenter);
  }
}

// A centred text at most 420 wide.
QWidget* cappedText(QLabel* label) {
  // The alignment has to be set here, because addCentred sees just the CappedColumn around the
  // label and leaves its content as it is.
  label->setAlignment(Qt::AlignHCenter);
  return new CappedColumn(label, 420);
}

// Shared by the splash title and the security software text, so that both show the same localised
// name.
QString productName() { return localizedMessage(QStringLiteral("Quorvex"), QStringLiteral("gateProductName")); }

}  // namespace

// Both variants have the same layout; the variant decides the object name and the subtitle,
// nothing else.
SplashView::SplashView(SplashVariant variant, QWidget* parent) : QWidget(parent) {
  setObjectName(variant == SplashVariant::preparing ? QStringLiteral("splashView")
                                                     : QStringLiteral("secureSplashView"));
  auto* column = centredColumn(this);
  column->addStretch(1);
  addCentred(column, productMark(IconName::shield, 72));
  auto* title = roleLabel(productName(), TextRole::headlineSmall, QStringLiteral("splashTitle"));
  addCentred(column, title, 20);
  // Kept as a member because subtitle() reads the shown text back from this label.
  subtitle_ = roleLabel(variant == SplashVariant::preparing
                            ? localizedMessage(QStringLiteral("Getting things ready for you…"),
                                               QStringLiteral("gateSplashPreparing"))
                            : localizedMessage(QStringLiteral("Preparing your secure connection…"),
                                               QStringLiteral("gateSplashSecure")),
                        TextRole::bodyMedium, QStringLiteral("splashSubtitle"), true);
  addCentred(column, subtitle_, 8);
  addCentred(column, new SpinnerView(28), 28);
  column->addStretch(1);
}

QString SplashView::subtitle() const { return subtitle_->text(); }

namespace {

// The progress at which each step counts as finished, by step index. firstRunActiveStep counts the
// values reached, so a list shorter than kSteps would be filled up with zeros, and those would
// count as reached from the very start.
constexpr double kThresholds[FirstRunView::kSteps] = {0.16, 0.38, 0.6, 0.89, 1.0};

// The last step is the default, so an index past the end gets the closing text instead of an empty
// row.
QString firstRunStepText(int index) {
  switch (index) {
    case 0: return localizedMessage(QStringLiteral("Creating your account's security credentials"), QStringLiteral("gateFirstRunStep1"));
    case 1: return localizedMessage(QStringLiteral("Getting secure encrypted lines"), QStringLiteral("gateFirstRunStep2"));
    case 2: return localizedMessage(QStringLiteral("Syncing your account and plan benefits"), QStringLiteral("gateFirstRunStep3"));
    case 3: return localizedMessage(QStringLiteral("Setting up the trial lines"), QStringLiteral("gateFirstRunStep4"));
    default: return localizedMessage(QStringLiteral("First-time setup complete, opening the app"), QStringLiteral("gateFirstRunStep5"));
  }
}

// Each step's own picture while it waits.
IconName stepIcon(int index) {
  static const IconName icons[] = {IconName::shield, IconName::globe, IconName::refresh, IconName::bolt,
                                   IconName::chevronRight};
  // The clamp keeps an index outside the table from reading past it: -1 gives the first icon, 9
  // the last.
  return icons[std::clamp(index, 0, int(std::size(icons)) - 1)];
}

// A step's marker: a check in the success colour when done, a turning
// ring while it runs, the step's own icon, dimmed, while it waits.
class StepMarker : public QWidget {
 public:
  // Six degrees per 16 ms tick make a full turn in 60 ticks, a little under a second. The timer is
  // set up here but not started; followVisibility decides when it runs.
  explicit StepMarker(int index) : index_(index) {
    setFixedSize(22, 22);
    turn_.setInterval(16);
    QObject::connect(&turn_, &QTimer::timeout, this, [this] {
      // The modulo keeps the angle within 0 to 359, so it cannot grow without limit on a long
      // wait.
      angle_ = (angle_ + 6) % 360;
      update();
    });
  }
  // May be called before the marker is on screen: the timer then stays off, and showEvent starts
  // it later if the state is still active.
  void setState(FirstRunStepState state) {
    state_ = state;
    followVisibility();
    update();
  }

 protected:
  void showEvent(QShowEvent*) override { followVisibility(); }
  // Without this, a marker on a hidden page would go on waking the event loop about 60 times a
  // second.
  void hideEvent(QHideEvent*) override { turn_.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& s = Theme::current().scheme();
    // Read at each paint rather than stored, so the icons stay sharp after the window moves to a
    // screen with another scale.
    const qreal ratio = devicePixelRatioF();
    switch (state_) {
      case FirstRunStepState::done:
        // A 20 pixel icon drawn at (1, 1) sits in the middle of the 22 pixel marker.
        p.drawPixmap(1, 1, iconPixmap(IconName::check, Theme::current().status().success.color, 20, ratio));
        break;
      case FirstRunStepState::active: {
        const qreal stroke = 2.5;
        // The pen is centred on the path, so half of the stroke falls outside it. Pulling the
        // rectangle in by 1.25 on each side leaves 19.5 of the 22 pixels and keeps the ring from
        // being clipped at the edge.
        const QRectF r = QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
        p.setPen(QPen(s.primary, stroke, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Qt takes arc angles in sixteenths of a degree and counts them counter-clockwise; the
        // negated start makes the ring turn clockwise. The arc spans 270 degrees, and the open
        // quarter is what makes the turning visible.
        p.drawArc(r, -angle_ * 16, 270 * 16);
        break;
      }
      case FirstRunStepState::pending: {
        QColor dimmed = s.onSurface;
        dimmed.setAlphaF(0.7);
        p.drawPixmap(1, 1, iconPixmap(stepIcon(index_), dimmed, 20, ratio));
        break;
      }
    }
  }

 private:
  // The one place that starts the timer: it runs while the step is active and the marker is
  // visible, and stops as soon as either no longer holds. Both setState and showEvent come through
  // here, so their order does not matter.
  void followVisibility() {
    if (state_ == FirstRunStepState::active && isVisible())
      turn_.start();
    else
      turn_.stop();
  }
  int index_;
  FirstRunStepState state_ = FirstRunStepState::pending;
  QTimer turn_;
  int angle_ = 0;
};

// A step's text: wrapped, at most four lines, the last one cut with an
// ellipsis when the text needs more.
class StepText : public QLabel {
 public:
  // full_ keeps the whole text, since the label's own text may be a cut version. Fitting from the
  // cut one would never bring back the lost words when the label gets wider.
  explicit StepText(const QString& text) : full_(text) {
    setTextFormat(Qt::PlainText);
    setFont(Theme::current().font(TextRole::bodyMedium));
    setWordWrap(true);
    setText(text);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    refit();
  }
  // The running step's text is set heavier, which takes more room.
  void changeEvent(QEvent* event) override {
    QLabel::changeEvent(event);
    // setFont in FirstRunView::setProgress ends up here when the weight changes. Refitting sets
    // text but no font, so it cannot trigger itself through this event.
    if (event->type() == QEvent::FontChange) refit();
  }

 private:
  static constexpr int kMaxLines = 4;
  void refit() {
    const QString shown = fitLines(width());
    // Setting a new text can make the layout resize the label, which calls refit again. The result
    // depends on full_, the font and the width, so the second pass finds the same text and the
    // comparison ends the chain.
    if (shown != text()) setText(shown);
  }
  // Lays out the full text at width w to count its lines and to find where the fourth begins. With
  // up to four lines the text is returned unchanged. With six, say, the characters of lines one to
  // three are kept, and everything from the start of line four is elided into a single line of
  // width w.
  QString fitLines(int w) const {
    // Before the first layout pass there may be no width to measure against; the resize that
    // follows fits the text.
    if (w <= 0) return full_;
    QTextLayout layout(full_, font());
    QTextOption option;
    // A word longer than the line is broken inside rather than left sticking out, so each line
    // stays within w.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    int lastStart = 0;
    // createLine returns an invalid line once the text is used up, which ends the loop. Each line
    // needs its width set before the next is created, because the width decides how much text it
    // takes.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(w);
      // Counting goes on past the limit, since the total is what shows whether a cut is needed;
      // lastStart is set once, at the fourth line.
      if (++lines == kMaxLines) lastStart = line.textStart();
    }
    layout.endLayout();
    if (lines <= kMaxLines) return full_;
    return full_.left(lastStart) + QFontMetrics(font()).elidedText(full_.mid(lastStart), Qt::ElideRight, w);
  }
  QString full_;
};

// The hint box under the steps.
class HintBox : public QWidget {
 public:
  explicit HintBox(const QString& text) {
    setObjectName(QStringLiteral("firstRunHint"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(space::roomy, space::md, space::roomy, space::md);
    row->setSpacing(space::snug);
    auto* glyph = plainLabel();
    glyph->setPixmap(iconPixmap(IconName::info, Theme::current().scheme().onSecondaryContainer, 20, devicePixelRatioF()));
    // Aligned to the top so that the icon stays beside the first line when the hint wraps.
    row->addWidget(glyph, 0, Qt::AlignTop);
    auto* label = roleLabel(text, TextRole::bodySmall);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::current().scheme().onSecondaryContainer.name()));
    // The stretch gives the text all the width the icon leaves.
    row->addWidget(label, 1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::current().scheme().secondaryContainer);
    p.drawRoundedRect(rect(), 12, 12);
  }
};

}  // namespace

// The number of thresholds reached is also the index of the step now running. At 0.5 the values
// 0.16 and 0.38 are reached, so index 2, the third step, is active; a value exactly on a threshold
// already counts. At 1.0 five are reached, and the cap holds the result at index 4, so the last
// step stays active instead of pointing past the rows. Negative values and NaN reach none and give
// the first step.
int firstRunActiveStep(double progress) {
  int reached = 0;
  for (double t : kThresholds)
    if (t <= progress) ++reached;
  return std::min(reached, FirstRunView::kSteps - 1);
}

QString firstRunPercentText(double progress) {
  // NaN is sorted out first because clamp would pass it through, and converting it to int is
  // undefined. Rounding comes before the clamp: 0.384 reads 38%, 1.7 reads 100% and -0.2 reads 0%.
  // A progress of 0.996 also reads 100% although the last threshold is not reached yet.
  const double clamped = std::isnan(progress) ? 0 : std::clamp(std::round(progress * 100), 0.0, 100.0);
  return QString::number(int(clamped)) + u'%';
}

// Creates the bar, the percentage and the step rows without values; the setProgress call at the
// end fills them, so the first showing and later updates share one path.
FirstRunView::FirstRunView(double progress, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("firstRunView"));
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  addCentred(column, productMark(IconName::bolt, 64));
  addCentred(column, roleLabel(localizedMessage(QStringLiteral("Welcome to Quorvex"), QStringLiteral("gateFirstRunTitle")),
                               TextRole::titleLarge, QStringLiteral("firstRunTitle")),
             20);
  addCentred(column,
             roleLabel(localizedMessage(QStringLiteral("Finishing the first-time setup for you…"),
                                        QStringLiteral("gateFirstRunSubtitle")),
                       TextRole::bodyMedium, {}, true),
             6);
  column->addSpacing(space::xxl);
  bar_ = new QProgressBar;
  // Steps of a tenth of a percent let the bar move more finely than the whole-number percentage
  // below it.
  bar_->setRange(0, 1000);
  bar_->setTextVisible(false);
  column->addWidget(bar_);
  column->addSpacing(space::tight);
  percent_ = roleLabel({}, TextRole::labelLarge, QStringLiteral("firstRunPercent"));
  percent_->setAlignment(Qt::AlignRight);
  column->addWidget(percent_);
  column->addSpacing(space::md);
  for (int i = 0; i < kSteps; ++i) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("firstRunStep%1").arg(i + 1));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, space::tight, 0, space::tight);
    line->setSpacing(space::md);
    // The order within the row matters: setProgress fetches the marker as item 0 and the text as
    // item 1 and casts them unchecked. A widget put in front of either would be cast to the wrong
    // type.
    line->addWidget(new StepMarker(i), 0, Qt::AlignTop);
    line->addWidget(new StepText(firstRunStepText(i)), 1);
    column->addWidget(row);
    // Appended in step order, so an index into rows_ is the step's index for stepState and the
    // thresholds.
    rows_ << row;
  }
  column->addSpacing(space::lg);
  column->addWidget(new HintBox(localizedMessage(
      QStringLiteral("The first start has to sync your account and set up the lines, so a longer wait is "
                     "normal; next time the app opens straight to the main screen."),
      QStringLiteral("gateFirstRunHint"))));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(space::xxl, space::xxl, space::xxl, space::xxl);
  outer->addStretch(1);
  // At most 480 wide once the window is 720 or wider.
  auto* capped = new CappedColumn(content, 480, 720);
  outer->addWidget(capped);
  outer->addStretch(1);
  // Has to stay after the bar, the percentage and the rows are created, because it writes to each
  // of them.
  setProgress(progress);
}

// Applies a new progress to the whole page. The value is taken as it comes, so a smaller one than
// before moves finished steps back to active or waiting.
void FirstRunView::setProgress(double progress) {
  // Stored before the loop because stepState works from progress_, not from the argument; set
  // later, the markers would show the previous progress. The raw value is kept, and the clamping
  // below is for the bar alone.
  progress_ = progress;
  const double shown = std::isnan(progress) ? 0 : std::clamp(progress, 0.0, 1.0);
  // For example, 0.384 sets the bar to 384 of 1000.
  bar_->setValue(int(std::lround(shown * 1000)));
  percent_->setText(firstRunPercentText(progress));
  const int active = firstRunActiveStep(progress);
  for (int i = 0; i < rows_.size(); ++i) {
    const FirstRunStepState state = stepState(i);
    static_cast<StepMarker*>(rows_[i]->layout()->itemAt(0)->widget())->setState(state);
    auto* label = static_cast<QLabel*>(rows_[i]->layout()->itemAt(1)->widget());
    QFont f = label->font();
    // The weight is set on each pass in both directions, so a step that has just finished goes
    // back to normal as the next turns bold. StepText refits itself on the font change.
    f.setWeight(i == active ? QFont::DemiBold : QFont::Normal);
    label->setFont(f);
    // Waiting steps are muted; running and finished ones get an empty role, which clears a muted
    // role set earlier.
    label->setProperty("textRole", state == FirstRunStepState::pending ? QStringLiteral("muted") : QString());
    // Qt does not evaluate style sheet rules again when a dynamic property changes, so the label
    // has to be unpolished and polished for the new role to show.
    label->style()->unpolish(label);
    label->style()->polish(label);
  }
}

QString FirstRunView::percentText() const { return percent_->text(); }

// Derived from progress_ on each call, with no stored state per step. At 1.0 four steps are done
// and the fifth is active, so no progress marks the last one as done.
FirstRunStepState FirstRunView::stepState(int index) const {
  const int active = firstRunActiveStep(progress_);
  if (index < active) return FirstRunStepState::done;
  return index == active ? FirstRunStepState::active : FirstRunStepState::pending;
}

// Gives the full wording, also when the row on screen shows it cut to four lines.
QString FirstRunView::stepText(int index) const { return firstRunStepText(index); }

// The kind selects one of three layouts. The brief one is a spinner with a line of text and is the
// only one to read the stage; the actions are used by the layout with buttons alone, so the other
// two ignore them.
PreparingLinesView::PreparingLinesView(Kind kind, std::optional<int> stage, PreparingLinesActions actions,
                                       QWidget* parent)
    : QWidget(parent), kind_(kind) {
  setObjectName(kind == Kind::passive       ? QStringLiteral("preparingLinesView")
                : kind == Kind::withActions ? QStringLiteral("preparingLinesActionsView")
                                            : QStringLiteral("bootProgressView"));
  auto* column = centredColumn(this);
  column->addStretch(1);
  if (kind == Kind::brief) {
    addCentred(column, new SpinnerView(32));
    // No stage, or stage 1, gives the short text; any other stage gives the one that explains a
    // longer wait.
    const QString text = (!stage || *stage == 1)
                             ? localizedMessage(QStringLiteral("Preparing lines..."), QStringLiteral("gatePreparingShort"))
                             : localizedMessage(QStringLiteral("The first start after an update may take a little "
                                                               "longer, please wait"),
                                                QStringLiteral("gatePreparingAfterUpdate"));
    addCentred(column, roleLabel(text, TextRole::bodyMedium, QStringLiteral("bootProgressText")), 20);
    column->addStretch(1);
    // Leaves before the title and buttons are built, which is why this branch adds its own closing
    // stretch.
    return;
  }
  addCentred(column, productMark(IconName::globe, 64));
  addCentred(column, roleLabel(localizedMessage(QStringLiteral("Preparing lines for you"), QStringLiteral("gatePreparingTitle")),
                               TextRole::titleLarge, QStringLiteral("preparingTitle")),
             20);
  auto* text = roleLabel(localizedMessage(QStringLiteral("Allocating lines; the first start usually takes 30 seconds "
                                                         "to 3 minutes"),
                                          QStringLiteral("gatePreparingText")),
                         TextRole::bodyMedium, {}, true);
  addCentred(column, cappedText(text), 8);
  addCentred(column, new SpinnerView(28), 24);
  // The passive page offers nothing to press and says that the attempts go on; the other one gives
  // the user the retry, the website, the diagnosis and the sign-out.
  if (kind == Kind::passive) {
    addCentred(column,
               roleLabel(localizedMessage(QStringLiteral("Still trying in the background"), QStringLiteral("gatePreparingBackground")),
                         TextRole::bodySmall, {}, true),
               16);
  } else {
    auto* retry = filledButton(localizedMessage(QStringLiteral("Retry"), QStringLiteral("gateRetry")),
                               QStringLiteral("preparingRetry"), actions.retry);
    retry->setIcon(icon(IconName::refresh, Theme::current().scheme().onPrimary, 18));
    retry->setMinimumWidth(200);
    addCentred(column, retry, 24);
    addCentred(column,
               textButton(localizedMessage(QStringLiteral("Go to the website"), QStringLiteral("gateOpenWebsite")),
                          QStringLiteral("preparingWebsite"), actions.openWebsite),
               8);
    addCentred(column,
               textButton(localizedMessage(QStringLiteral("Network diagnosis"), QStringLiteral("gateNetworkDiagnosis")),
                          QStringLiteral("preparingDiagnosis"), actions.openDiagnosis));
    auto* hint = roleLabel(localizedMessage(QStringLiteral("If nothing happens for a long time, quit the app completely "
                                                           "(not just close the window or send it to the background) "
                                                           "and open it again"),
                                            QStringLiteral("gatePreparingQuitHint")),
                           TextRole::bodySmall, {}, true);
    addCentred(column, cappedText(hint), 12);
    addCentred(column,
               textButton(localizedMessage(QStringLiteral("Sign out"), QStringLiteral("gateSignOut")),
                          QStringLiteral("preparingSignOut"), actions.signOut),
               8);
  }
  column->addStretch(1);
}

// Lays out the model from top to bottom: mark, message, optional detail, optional actions widget,
// then the buttons. The model is read once, here, so a changed failure or busy state takes a new
// panel.
ErrorActionPanel::ErrorActionPanel(ErrorPanelModel model, ErrorPanelLinks links, QStringList detectedProducts,
                                   QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("errorActionPanel"));
  // The suspicion counts only together with an action for it; otherwise the main button would be a
  // "View solutions" that leads nowhere.
  const bool suspected = model.suspectSecuritySoftware && bool(model.solutionAction);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(space::xxl, space::xxxl, space::xxl, space::xxxl);
  column->setSpacing(0);
  // Detected products matter only when the model suspects security software. They then swap the
  // warning mark for the shield and replace the model's message altogether.
  const bool detected = suspected && !detectedProducts.isEmpty();
  auto* mark = productMark(detected ? IconName::shield : IconName::warning, 64);
  column->addWidget(mark, 0, Qt::AlignHCenter);
  const QString message = model.message.isEmpty()
                              ? localizedMessage(QStringLiteral("Unknown error"), QStringLiteral("gateUnknownError"))
                              : model.message;
  // Both arguments go into one arg call, which fills %1 and %2 in a single pass. With two chained
  // calls, a product name containing a percent sign and a digit could be taken for a placeholder.
  const QString text =
      detected ? localizedMessage(QStringLiteral("Detected %1; the core program may have been blocked or quarantined by "
                                                 "them. Click \"View solutions\" to check %2's block records and the "
                                                 "recovery steps; whether to add a trust exception depends on the "
                                                 "evidence."),
                                  QStringLiteral("gateSecuritySoftwareDetected"))
                     .arg(detectedProducts.join(QStringLiteral("、")), productName())
               : message;
  text_ = roleLabel(text, TextRole::bodyLarge, QStringLiteral("errorPanelMessage"));
  text_->setAlignment(Qt::AlignHCenter);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addSpacing(space::xl);
  column->addWidget(text_);
  if (model.detail) {
    auto* detail = roleLabel(*model.detail, TextRole::bodySmall, QStringLiteral("errorPanelDetail"));
    detail->setFont(QFont(QString::fromLatin1(kMonoFontFamily), 11));
    detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    detail->setContentsMargins(space::md, space::snug, space::md, space::snug);
    // A filled label (selectable text), which the kit's card cannot hold.
    detail->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px;")
                              .arg(Theme::current().scheme().surfaceContainerHigh.name())
                              .arg(radius::sm));
    column->addSpacing(space::lg);
    column->addWidget(detail);
  }
  if (model.actions) {
    column->addSpacing(space::lg);
    column->addWidget(model.actions);
  }
  column->addSpacing(space::xxl);
  buttons_ = new QVBoxLayout;
  buttons_->setSpacing(space::sm);
  // The shared minimum width lines the buttons up as one column; a longer label can still make its
  // button wider.
  auto add = [&](QPushButton* b) {
    b->setMinimumWidth(300);
    buttons_->addWidget(b, 0, Qt::AlignHCenter);
  };
  const QString solutions = localizedMessage(QStringLiteral("View solutions"), QStringLiteral("gateViewSolutions"));
  // When software is suspected, the solutions lead as the filled button and the primary action
  // steps back to a tonal one without an icon.
  if (suspected) {
    add(filledButton(solutions, QStringLiteral("errorPanelSolutions"), model.solutionAction));
    add(tonalButton(model.primaryLabel, QStringLiteral("errorPanelPrimary"), model.primaryAction));
  } else {
    // Beside an error detail the primary button is tonal, so that it does not outweigh the text to
    // be read; without a detail it is filled.
    QPushButton* primary =
        model.detail ? tonalButton(model.primaryLabel, QStringLiteral("errorPanelPrimary"), model.primaryAction)
                     : filledButton(model.primaryLabel, QStringLiteral("errorPanelPrimary"), model.primaryAction);
    // The icon colour has to follow the choice of button above: onSecondaryContainer belongs to
    // the tonal fill, onPrimary to the filled one.
    primary->setIcon(icon(model.primaryClosesApp ? IconName::close : IconName::refresh,
                          model.detail ? Theme::current().scheme().onSecondaryContainer : Theme::current().scheme().onPrimary,
                          18));
    add(primary);
  }
  // The gate's own error phase offers no links; the start-up panels do.
  if (links.openWebsite)
    add(tonalButton(localizedMessage(QStringLiteral("Go to the website"), QStringLiteral("gateOpenWebsite")),
                    QStringLiteral("errorPanelWebsite"), links.openWebsite));
  if (links.openDiagnosis)
    add(tonalButton(localizedMessage(QStringLiteral("Network diagnosis"), QStringLiteral("gateNetworkDiagnosis")),
                    QStringLiteral("errorPanelDiagnosis"), links.openDiagnosis));
  // The same action as "View solutions" above, under a milder label. The two conditions exclude
  // each other, so it never appears twice.
  if (!suspected && model.solutionAction)
    add(tonalButton(localizedMessage(QStringLiteral("Having trouble? View help"), QStringLiteral("gateViewHelp")),
                    QStringLiteral("errorPanelHelp"), model.solutionAction));
  if (model.resetAction)
    add(tonalButton(localizedMessage(QStringLiteral("Reset local data (troubleshooting)"), QStringLiteral("gateResetLocalData")),
                    QStringLiteral("errorPanelReset"), model.resetAction));
  // Has to come after the last add, since it disables just the buttons already in the layout.
  if (model.busy)
    for (int i = 0; i < buttons_->count(); ++i)
      if (QWidget* b = buttons_->itemAt(i)->widget()) b->setEnabled(false);
  // Until this point the button layout belongs to no widget; adding it here gives the buttons
  // their parent.
  column->addLayout(buttons_);
  auto* capped = new CappedColumn(content, 520);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* body = new QWidget;
  auto* bodyColumn = new QVBoxLayout(body);
  bodyColumn->setContentsMargins(0, 0, 0, 0);
  // The stretches centre the content while there is room to spare and shrink away when it is
  // taller than the panel.
  bodyColumn->addStretch(1);
  bodyColumn->addWidget(capped);
  bodyColumn->addStretch(1);
  outer->addWidget(scrollPage(body, QStringLiteral("errorPanelScroll")));
}

QString ErrorActionPanel::shownText() const { return text_->text(); }

// The labels from top to bottom, disabled buttons included; the cast skips layout items that are
// not push buttons.
QStringList ErrorActionPanel::buttonTexts() const {
  QStringList out;
  for (int i = 0; i < buttons_->count(); ++i)
    if (auto* b = qobject_cast<QPushButton*>(buttons_->itemAt(i)->widget())) out << b->text();
  return out;
}

// The default text tells the user to click "View solutions", so a panel showing it has to offer
// that action, as attachFailurePanel does. The text for the slot that was not released names no
// such button, and that panel has none.
QString coreStartFailureMessage(StartupFailureReason reason) {
  switch (reason) {
    case StartupFailureReason::helperSlotNotSafelyFree:
      return localizedMessage(QStringLiteral("The system did not safely release the core's start slot; to avoid running "
                                             "two cores at once, the start did not go on. Wait a minute or two, then "
                                             "close and reopen the app; if that does not help, restarting the computer "
                                             "usually does."),
                              QStringLiteral("gateCoreSlotNotFree"));
    case StartupFailureReason::startupIpcTimeout:
      return localizedMessage(QStringLiteral("The core service did not finish starting. Close the app and open it again; "
                                             "if this keeps happening, restart the computer or contact support and "
                                             "send the logs."),
                              QStringLiteral("gateCoreIpcTimeout"));
    default:
      return localizedMessage(QStringLiteral("The core service could not start. Security software (antivirus) blocking "
                                             "the core program is a common cause: click \"View solutions\" to check the "
                                             "cause and the recovery steps, or restart the app to try again. If it "
                                             "keeps happening, contact support."),
                              QStringLiteral("gateCoreStartFailed"));
  }
}

// The core's own text follows on a new line, untranslated, so it can be compared with the logs.
QString coreErrorMessage(const QString& coreError) {
  return localizedMessage(QStringLiteral("The configuration did not load; the core returned the error below."),
                          QStringLiteral("gateCoreErrorIntro")) +
         u'\n' + coreError;
}

namespace {

QString closeAppLabel() {
  return localizedMessage(QStringLiteral("Close the app (reopen it by hand later)"), QStringLiteral("gateCloseApp"));
}

}  // namespace

// The primary action is always the close. An error from the core takes precedence over the reason:
// it fills both message and detail, and no solutions are offered, because a core that reported an
// error did run.
ErrorPanelModel attachFailurePanel(StartupFailureReason reason, std::optional<QString> coreError,
                                   std::function<void()> onClose, std::function<void()> onSolutions) {
  ErrorPanelModel m;
  m.primaryAction = std::move(onClose);
  m.primaryLabel = closeAppLabel();
  m.primaryClosesApp = true;
  if (coreError) {
    m.message = coreErrorMessage(*coreError);
    m.detail = coreError;
  } else {
    m.message = coreStartFailureMessage(reason);
    // A start slot that was not released calls for waiting and reopening, so security software is
    // not brought up for it.
    if (reason != StartupFailureReason::helperSlotNotSafelyFree) {
      m.solutionAction = std::move(onSolutions);
      m.suspectSecuritySoftware = true;
    }
  }
  return m;
}

// Tells a core that ran and stopped from one that could not be launched. It holds for two reasons
// only, and a launch failure with one of the system codes below rules it out: retryFailed with
// ENOENT gives false, coreDisconnected without a launch failure gives true.
bool coreExitedWhileStarting(StartupFailureReason reason, const std::optional<CoreLaunchFailure>& launchFailure) {
  if (reason != StartupFailureReason::coreDisconnected && reason != StartupFailureReason::retryFailed) return false;
  // A program that is not there or may not run is what security software does.
  if (launchFailure && launchFailure->osErrorCode) {
    const int code = *launchFailure->osErrorCode;
    // File missing, access denied, operation not permitted, not an executable format: in each case
    // no core process came up, so none can have exited. Other codes do not rule an exit out.
    if (code == ENOENT || code == EACCES || code == EPERM || code == ENOEXEC) return false;
  }
  return true;
}

QString coreExitedMessage() {
  return localizedMessage(QStringLiteral("The core stopped while it was starting: it exited before it connected to "
                                         "the app, also after the automatic restart. Restart the core to try again; "
                                         "if it keeps stopping, run the network diagnosis and send the logs to "
                                         "support."),
                          QStringLiteral("gateCoreExited"));
}

// The exit value carries two meanings by its sign: -9 adds "ended by signal 9", 3 adds "exit code:
// 3", and 0 is reported as an exit code too. With no value the message stays as it is. No solution
// action is set, so the panel does not point to security software.
ErrorPanelModel coreExitedPanel(std::function<void()> onRestart, std::function<void()> onClose,
                                std::optional<int> exit) {
  ErrorPanelModel m;
  m.message = coreExitedMessage();
  if (exit && *exit < 0)
    m.message += QStringLiteral(" ") + localizedMessage(QStringLiteral("The core was ended by signal %1."),
                                                         QStringLiteral("gateCoreEndedBySignal"))
                                           .arg(-*exit);
  else if (exit)
    m.message += QStringLiteral(" ") +
                 localizedMessage(QStringLiteral("The core's exit code: %1."), QStringLiteral("gateCoreExitCode")).arg(*exit);
  // Without a restart handler the panel falls back to closing the app, so the primary button still
  // has something to do.
  if (onRestart) {
    m.primaryAction = std::move(onRestart);
    m.primaryLabel = localizedMessage(QStringLiteral("Restart the core"), QStringLiteral("gateRestartCore"));
  } else {
    m.primaryAction = std::move(onClose);
    m.primaryLabel = closeAppLabel();
    m.primaryClosesApp = true;
  }
  return m;
}

// Picks the message by precedence: the core's error, then the transport's message, then the
// owner's message, then a general text. The core exit check further down can still replace that
// choice.
ErrorPanelModel startGateFailurePanel(const StartGateFailure& failure, std::function<void()> onPrimary,
                                      std::function<void()> onSolutions) {
  ErrorPanelModel m;
  const bool slotNotFree = failure.reason == StartupFailureReason::helperSlotNotSafelyFree;
  if (failure.coreError) {
    m.message = coreErrorMessage(*failure.coreError);
    m.detail = failure.coreError;
  } else if (failure.transport && (slotNotFree || failure.transport->loopbackBlocked)) {
    // For a slot that was not released or a blocked loopback the transport's message is used even
    // when it reports no cause.
    m.message = failure.transport->message;
  } else if (!failure.transport || !failure.transport->hasCause) {
    // Reached when the transport is absent or knows no cause. An empty owner message counts as
    // none, so the page does not end up blank.
    if (failure.ownerMessage && !failure.ownerMessage->isEmpty())
      m.message = *failure.ownerMessage;
    else if (slotNotFree)
      m.message = coreStartFailureMessage(StartupFailureReason::helperSlotNotSafelyFree);
    else
      m.message = localizedMessage(QStringLiteral("The core service could not start. Security software (antivirus) "
                                                  "blocking the core program is a common cause: click \"View "
                                                  "solutions\" to check the cause and the recovery steps, or restart "
                                                  "the app to try again."),
                                   QStringLiteral("gateStartGateCoreFailed"));
  } else {
    m.message = failure.transport->message;
  }
  m.primaryAction = std::move(onPrimary);
  // Label and icon follow closeApp while the handler is passed through unchanged, so the caller
  // has to hand in an onPrimary that does what closeApp announces.
  m.primaryLabel =
      failure.closeApp ? closeAppLabel() : localizedMessage(QStringLiteral("Try again"), QStringLiteral("gateTryAgain"));
  m.primaryClosesApp = failure.closeApp;
  // A core that exited gets its own message even over a transport cause chosen above, unless the
  // owner supplied a text; then the earlier choice stands. Either way the solutions are left out,
  // as they are for a core error or a slot that was not released.
  if (failure.coreExited && !failure.coreError) {
    if (!failure.ownerMessage || failure.ownerMessage->isEmpty()) m.message = coreExitedMessage();
  } else if (!failure.coreError && !slotNotFree) {
    m.solutionAction = std::move(onSolutions);
    m.suspectSecuritySoftware = true;
  }
  return m;
}

// closes_ is settled once from the reason and the detail: a slot that was not released or a
// configuration that did not load leads to closing, anything else to a restart. It governs just
// the button's wording; the one handler passed in has to match it.
StartupSlowBanner::StartupSlowBanner(StartupFailureReason reason, std::optional<QString> configLoadDetail,
                                     std::function<void()> onPressed, QWidget* parent)
    : QWidget(parent),
      closes_(reason == StartupFailureReason::helperSlotNotSafelyFree || configLoadDetail.has_value()) {
  setObjectName(QStringLiteral("startupSlowBanner"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(space::lg, space::md, space::lg, space::md);
  column->setSpacing(space::snug);
  QString text;
  // The configuration detail comes first, so it is shown whatever the reason says.
  if (configLoadDetail)
    text = localizedMessage(QStringLiteral("The configuration did not load."), QStringLiteral("gateConfigNotLoaded")) +
           *configLoadDetail;
  else if (reason == StartupFailureReason::helperSlotNotSafelyFree)
    text = coreStartFailureMessage(reason);
  else
    text = localizedMessage(QStringLiteral("The app is starting slowly; restarting it is recommended"),
                            QStringLiteral("gateSlowStart"));
  text_ = roleLabel(text, TextRole::bodyMedium, QStringLiteral("slowBannerText"));
  column->addWidget(text_);
  // Created without a label; the setBusy call at the end sets it, so the idle wording exists in
  // one place.
  button_ = tonalButton({}, QStringLiteral("slowBannerButton"), std::move(onPressed));
  column->addWidget(button_, 0, Qt::AlignLeft);
  setBusy(false);
}

// Disabling the button while busy keeps a second press from running the handler again. Calling it
// with false restores both the button and its idle label.
void StartupSlowBanner::setBusy(bool busy) {
  busy_ = busy;
  button_->setEnabled(!busy);
  if (closes_)
    button_->setText(busy ? localizedMessage(QStringLiteral("Closing…"), QStringLiteral("gateClosing"))
                          : localizedMessage(QStringLiteral("Close the app"), QStringLiteral("gateCloseAppShort")));
  else
    button_->setText(busy ? localizedMessage(QStringLiteral("Restarting…"), QStringLiteral("gateRestarting"))
                          : localizedMessage(QStringLiteral("Restart the app now"), QStringLiteral("gateRestartNow")));
}

QString StartupSlowBanner::text() const { return text_->text(); }
QString StartupSlowBanner::buttonText() const { return button_->text(); }

}  // namespace quorvex
