/*
 * Runs a network check and shows its outcome as cards, with side tasks to check lines, switch
 * line, apply the system proxy again and send the report. The actions that take time follow one
 * path: a guard refuses repeats and missing ports, a flag is set, rebuild() draws the page from
 * the flags, and a coroutine awaits the port, stores the outcome and rebuilds. The views keep no
 * state of their own, so a changed field shows only after rebuild(). Tasks and click handlers hold
 * the page through QPointer, since it can close while they wait.
 */
#include "screens/diagnostics/network_diagnosis_page.h"

#include "diagnostics/upload/log_upload_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "foundation/async/failure.h"
#include "foundation/async/shared_task.h"
#include "foundation/logging/app_log.h"
#include "shell/exit/safe_exit_page.h"
#include "l10n/localized_message.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/cards.h"
#include "ui_common/views/plain_text.h"
#include "ui_common/widgets/buttons.h"

namespace quorvex {

namespace {

const ColorScheme& scheme() { return Theme::current().scheme(); }

// Text wraps by default. A caller that needs a single line has to switch wrapping off again, as
// the fold rows and the title of the reapply card do.
QLabel* textOf(const QString& text, TextRole role, bool semibold = false, bool muted = false) {
  auto* label = plainLabel(text);
  label->setWordWrap(true);
  QFont font = Theme::current().font(role);
  if (semibold) font.setWeight(QFont::DemiBold);
  label->setFont(font);
  if (muted) label->setProperty("textRole", QStringLiteral("muted"));
  return label;
}

QLabel* iconLabel(IconName name, const QColor& color, int size) {
  auto* label = plainLabel();
  // The pixmap is asked for at the label's device pixel ratio so that the icon stays sharp on a
  // scaled screen, while the fixed size below keeps its place in the layout the same.
  label->setPixmap(iconPixmap(name, color, size, label->devicePixelRatioF()));
  label->setFixedSize(size, size);
  label->setAlignment(Qt::AlignTop);
  return label;
}

// The common frame of the page's cards. The object name tells them apart, and a caller may replace
// the margins afterwards, as the system DNS card does.
SharedCard* card(const QString& name) {
  auto* c = new SharedCard(nullptr);
  c->setObjectName(name);
  c->column()->setContentsMargins(space::lg, space::md, space::lg, space::md);
  c->column()->setSpacing(space::sm);
  return c;
}

// An icon beside a column of text, the column returned for more rows.
QVBoxLayout* iconRow(QVBoxLayout* into, QWidget* icon) {
  auto* row = new QHBoxLayout;
  row->setSpacing(space::md);
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(space::xs);
  row->addLayout(column, 1);
  into->addLayout(row);
  return column;
}

// The title, the subtitle and the colours of the summary all start from verdict(), so they cannot
// disagree. A new verdict needs a case here and in summarySubtitle; summaryCard would show it in
// the info style until told otherwise.
QString summaryTitle(const DiagnosticReport& report) {
  switch (report.verdict()) {
    case DiagnosticSummaryTone::problems:
      return pluralMessage(double(report.problemCount()), QStringLiteral("diagProblemsFound"), {QStringLiteral("1 problem found that may affect use"), {}, {}, QStringLiteral("{x} problems found that may affect use")});
    case DiagnosticSummaryTone::skippedOnly: return localizedMessage("Some checks did not finish", "diagSomeUnfinished");
    case DiagnosticSummaryTone::healthy: return localizedMessage("The network looks fine", "diagHealthy");
  }
  // The switch has no default, so a verdict outside the three cases ends here with an empty title.
  return {};
}

QString summarySubtitle(const DiagnosticReport& report) {
  switch (report.verdict()) {
    case DiagnosticSummaryTone::problems: return localizedMessage("The suggestions below may help you fix the connection", "diagProblemsSubtitle");
    case DiagnosticSummaryTone::skippedOnly: return localizedMessage("An unfinished check is no fault; expand below to see it", "diagUnfinishedSubtitle");
    case DiagnosticSummaryTone::healthy: return localizedMessage("No clear network problem was found", "diagHealthySubtitle");
  }
  return {};
}

QWidget* summaryCard(const DiagnosticReport& report) {
  const StatusColors tones = statusColorsFor(scheme());
  const DiagnosticSummaryTone verdict = report.verdict();
  // Healthy and problems are named; what remains, skippedOnly, takes the info tone. The icon below
  // is chosen by the same order of tests and has to stay in step with it.
  const StatusColor tone = verdict == DiagnosticSummaryTone::healthy    ? tones.success
                           : verdict == DiagnosticSummaryTone::problems ? tones.warning
                                                                        : tones.info;
  const IconName mark = verdict == DiagnosticSummaryTone::healthy    ? IconName::check
                        : verdict == DiagnosticSummaryTone::problems ? IconName::warning
                                                                     : IconName::info;
  SharedCard* c = card(QStringLiteral("diagnosisSummary"));
  c->setBackground(tone.container);
  QVBoxLayout* column = iconRow(c->column(), iconLabel(mark, tone.color, 40));
  auto* title = textOf(summaryTitle(report), TextRole::titleMedium, true);
  title->setObjectName(QStringLiteral("diagnosisSummaryTitle"));
  column->addWidget(title);
  column->addWidget(textOf(summarySubtitle(report), TextRole::bodySmall, false, true));
  return c;
}

// Shows one problem: title, detail, then a suggestion box and an action button where the finding
// has them. Only the failed status gets the error look; any other status passed in is drawn as a
// warning.
QWidget* findingCard(const DiagnosticFinding& finding) {
  const bool failed = finding.status == DiagnosticStatus::failed;
  const StatusColors tones = statusColorsFor(scheme());
  SharedCard* c = card(QStringLiteral("diagnosisFinding"));
  // The id is put on the widget because these cards all share one object name, so it is what tells
  // one finding's card from another's.
  c->setProperty("findingId", finding.id);
  QVBoxLayout* column =
      iconRow(c->column(), iconLabel(failed ? IconName::close : IconName::warning,
                                     failed ? scheme().error : tones.warning.color, 22));
  // The shown variant of a text wins when it is set, and the plain one is the fallback. Title,
  // detail, suggestion and action label each make this choice alone, so a finding may carry a
  // shown title with a plain detail.
  auto* title = textOf(finding.shownTitle.value_or(finding.title), TextRole::titleSmall, true);
  title->setObjectName(QStringLiteral("diagnosisFindingTitle"));
  column->addWidget(title);
  auto* detail = textOf(finding.shownDetail.value_or(finding.detail), TextRole::bodyMedium, false, true);
  detail->setObjectName(QStringLiteral("diagnosisFindingDetail"));
  column->addWidget(detail);
  // The choice goes by presence, not by content: a shown suggestion that is set but empty wins
  // over a filled plain one, and the test below then leaves the box out.
  const std::optional<QString> suggestion = finding.shownSuggestion ? finding.shownSuggestion : finding.suggestion;
  if (suggestion && !suggestion->isEmpty()) {
    auto* box = new SharedCard(nullptr);
    box->setObjectName(QStringLiteral("diagnosisSuggestion"));
    box->setBackground(scheme().surfaceContainerHighest);
    box->column()->setContentsMargins(space::md, space::sm, space::md, space::sm);
    QVBoxLayout* tip = iconRow(box->column(), iconLabel(IconName::info, scheme().primary, 18));
    auto* advice = textOf(*suggestion, TextRole::bodySmall);
    advice->setObjectName(QStringLiteral("diagnosisFindingAdvice"));
    tip->addWidget(advice);
    column->addWidget(box);
  }
  // Both parts are needed: a label without an action would give a dead button, and the label is
  // dereferenced below as the fallback text.
  if (finding.actionLabel && finding.action) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    QPushButton* act = tonalButton(finding.shownActionLabel.value_or(*finding.actionLabel),
                                   QStringLiteral("diagnosisFindingAction"), finding.action);
    // Reversing the layout direction puts the chevron after the text instead of before it.
    act->setLayoutDirection(Qt::RightToLeft);
    act->setIcon(icon(IconName::chevronRight, scheme().onSecondaryContainer, 16));
    row->addWidget(act);
    column->addLayout(row);
  }
  return c;
}

// A collapsible list of passed or skipped rows.
QWidget* foldCard(const QString& name, const QString& title, const std::optional<QString>& subtitle, IconName mark,
                  const QColor& tone, const QList<DiagnosticFinding>& rows, bool open, bool elide,
                  std::function<void()> toggle) {
  SharedCard* c = card(name);
  auto* header = new QHBoxLayout;
  header->setSpacing(space::md);
  header->addWidget(iconLabel(mark, tone, 22), 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(space::xxs);
  texts->addWidget(textOf(title, TextRole::titleSmall, true));
  if (subtitle) texts->addWidget(textOf(*subtitle, TextRole::bodySmall, false, true));
  header->addLayout(texts, 1);
  header->addWidget(iconButton(open ? IconName::expandLess : IconName::expandMore, title, toggle), 0, Qt::AlignTop);
  c->column()->addLayout(header);
  if (open) {
    for (const DiagnosticFinding& row : rows) {
      auto* line = new QHBoxLayout;
      line->setSpacing(space::sm);
      line->addWidget(iconLabel(mark, tone, 14), 0, Qt::AlignTop);
      // Title and detail share one line, so a title \"DNS\" with the detail \"ok\" reads \"DNS ·
      // ok\".
      const QString text = row.shownTitle.value_or(row.title) + QStringLiteral(" · ") + row.shownDetail.value_or(row.detail);
      auto* label = textOf(text, TextRole::bodySmall, false, true);
      label->setObjectName(QStringLiteral("diagnosisFoldRow"));
      // With wrapping off a long row would force its full width on the page. A minimum of 1 and
      // the Ignored policy let the layout make it as narrow as needed; the tooltip holds the text
      // that is cut off. Without elide the row wraps and shows everything.
      if (elide) {
        label->setWordWrap(false);
        label->setToolTip(plainToolTip(text));
        label->setMinimumWidth(1);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      }
      line->addWidget(label, 1);
      c->column()->addLayout(line);
    }
  }
  return c;
}

// Stacks the items in the middle of the width and a little above the middle of the height. The
// stretches share the free height 1 to 2, so 300 spare pixels put 100 above and 200 below. The
// layout reparents the items, so the view owns them.
QWidget* centredColumn(QList<QWidget*> items) {
  auto* view = new QWidget;
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(space::xxl, space::xxl, space::xxl, space::xxl);
  column->setSpacing(space::lg);
  column->addStretch(1);
  for (QWidget* item : items) column->addWidget(item, 0, Qt::AlignHCenter);
  column->addStretch(2);
  return view;
}

}  // namespace

// Decides whether the offer to apply the system proxy again makes sense at all, and how loud it
// is. A single obstacle is enough for no card. Otherwise a proxy problem gives alert, until a
// retry has been answered; with reapplyDone true the same problem gives normal.
std::optional<ReapplyCardStyle> reapplyCardStyle(const SystemProxyCardFacts& facts, bool proxyProblem, bool shadowed,
                                                 bool reapplyDone) {
  if (!facts.started || !facts.systemProxyOn || facts.tunReal || facts.coexistenceManaged ||
      facts.mixedPortHeldElsewhere || facts.elevatedChangeUnconfirmed || shadowed || facts.needsPrivilege)
    return std::nullopt;
  return proxyProblem && !reapplyDone ? ReapplyCardStyle::alert : ReapplyCardStyle::normal;
}

// Each average appears only when it is known. With 180 and 60 the text is \"Current line about 180
// ms · Suggested line about 60 ms\"; with only one there is no separator, and with none the result
// is empty, which lineCard takes as no label.
QString lineDelayText(const LineCheckStatus& status) {
  QStringList parts;
  if (status.currentAverage)
    parts << localizedMessage("Current line about {x} ms", "diagCurrentLineDelay", {QString::number(*status.currentAverage)});
  if (status.suggestedAverage)
    parts << localizedMessage("Suggested line about {x} ms", "diagSuggestedLineDelay", {QString::number(*status.suggestedAverage)});
  return parts.join(QStringLiteral(" · "));
}

NetworkDiagnosisPage::NetworkDiagnosisPage(NetworkDiagnosisPorts ports, QWidget* parent)
    : PageScaffold(localizedMessage("Network diagnosis", "diagTitle"), new QScrollArea, parent), ports_(std::move(ports)) {
  setObjectName(QStringLiteral("networkDiagnosisPage"));
  setSearchEnabled(false);
  setShowBack(true);
  // The cast holds only because the body handed to PageScaffold above is a QScrollArea; another
  // kind of body there has to change this line too.
  auto* scroll = static_cast<QScrollArea*>(body());
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  holder_ = scrollingColumn(scroll, QMargins(space::lg, space::lg, space::lg, space::xxxl), 0);
  // Must come last: rebuild() puts its view into holder_. With no run and no report yet, the first
  // view is the idle one.
  rebuild();
}

NetworkDiagnosisPage::~NetworkDiagnosisPage() { *alive_ = false; }

// Tests in the same order as rebuild(), so the name matches the view on screen: a run comes before
// a report, and a missing report means idle.
QString NetworkDiagnosisPage::bodyKind() const {
  if (running_) return QStringLiteral("running");
  if (!report_) return QStringLiteral("idle");
  return QStringLiteral("results");
}

// Replaces the whole content with a view made from the present fields. Call it after the fields
// are set, never before, since nothing in a view updates itself later except the progress line.
// Fold states survive because they live on the page, not in the cards.
void NetworkDiagnosisPage::rebuild() {
  if (content_) {
    holder_->removeWidget(content_);
    content_->hide();
    // Deletion is deferred because rebuild() is often called from the click of a button inside
    // this very content; deleting it at once would destroy the button while its signal is still
    // being delivered. It is hidden first so that the old view does not linger on screen.
    content_->deleteLater();
  }
  // The label belongs to the view just discarded. Clearing the pointer here makes showProgress do
  // nothing unless runningView sets a new one.
  progressLabel_ = nullptr;
  QWidget* next = running_ ? runningView() : !report_ ? idleView() : resultView();
  content_ = next;
  holder_->addWidget(next, 1);
}

QWidget* NetworkDiagnosisPage::idleView() {
  QPointer<NetworkDiagnosisPage> self(this);
  auto* text = textOf(localizedMessage("Press the button below to start the check", "diagStartHint"), TextRole::bodyLarge, false, true);
  text->setAlignment(Qt::AlignCenter);
  QPushButton* start = filledButton(localizedMessage("Start check", "diagStart"), QStringLiteral("diagnosisStart"), [self] {
    if (self) self->startDiagnosis();
  });
  start->setIcon(icon(IconName::networkCheck, scheme().onPrimary, 18));
  QWidget* view = centredColumn({iconLabel(IconName::networkCheck, scheme().primary, 72), text, start});
  view->setObjectName(QStringLiteral("diagnosisIdle"));
  return view;
}

QWidget* NetworkDiagnosisPage::runningView() {
  QPointer<NetworkDiagnosisPage> self(this);
  auto* title = textOf(localizedMessage("Checking the network…", "diagRunningTitle"), TextRole::titleMedium);
  title->setAlignment(Qt::AlignCenter);
  auto* hint = textOf(localizedMessage("This may take a few seconds", "diagRunningHint"), TextRole::bodySmall, false, true);
  hint->setAlignment(Qt::AlignCenter);
  auto* progress = textOf(QString(), TextRole::bodySmall, false, true);
  progress->setObjectName(QStringLiteral("diagnosisProgress"));
  progress->setAlignment(Qt::AlignCenter);
  // Kept so that showProgress can change this one label in place; a rebuild for each step would
  // recreate the spinner and the stop button every time.
  progressLabel_ = progress;
  QPushButton* stop = textButton(localizedMessage("Stop check", "diagStop"), QStringLiteral("diagnosisStop"), [self] {
    // Only asks the port to cancel. The page stays in the running view until runDiagnosis itself
    // returns or throws, and runDiagnosisTask then clears running_.
    if (self && self->running_ && self->ports_.cancelDiagnosis) self->ports_.cancelDiagnosis();
  });
  QWidget* view = centredColumn({new SpinnerView(40), title, hint, progress, stop});
  view->setObjectName(QStringLiteral("diagnosisRunning"));
  return view;
}

// Progress arriving when no running view is up, or with a total of zero or less, is dropped. Index
// 3 of total 8 with the title \"DNS\" reads \"Check 3/8: DNS\".
void NetworkDiagnosisPage::showProgress(const DiagnosisProgressView& progress) {
  if (!progressLabel_ || progress.total <= 0) return;
  progressLabel_->setText(
      localizedMessage("Check {x}/{y}: {z}", "diagProgress", {QString::number(progress.index), QString::number(progress.total), progress.title}));
}

QWidget* NetworkDiagnosisPage::resultView() {
  QPointer<NetworkDiagnosisPage> self(this);
  // Needs a report: rebuild() comes here only when report_ is set, and a second caller would have
  // to make sure of the same.
  const DiagnosticReport& report = *report_;
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("diagnosisResults"));
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(space::md);
  column->addWidget(summaryCard(report));
  // The port may be missing or may return null; in both cases the frame is not created either, so
  // no empty card appears.
  if (ports_.systemDnsCard)
    if (QWidget* dns = ports_.systemDnsCard()) {
      SharedCard* holder = card(QStringLiteral("diagnosisSystemDns"));
      // Replaces the margins set by card(): the DNS widget reaches the sides of the frame and
      // keeps only a thin gap above and below.
      holder->column()->setContentsMargins(0, space::xs, 0, space::xs);
      holder->column()->addWidget(dns);
      column->addWidget(holder);
    }
  if (QWidget* reapply = reapplyCard()) column->addWidget(reapply);
  column->addWidget(lineCard());

  const QList<DiagnosticFinding> problems = report.problemItems();
  QList<DiagnosticFinding> passed, skipped;
  // Problems come from the report itself; the passed and skipped lists are picked by status here,
  // in the order of the report. An empty list leaves out its heading or fold card altogether.
  for (const DiagnosticFinding& f : report.items) {
    if (f.status == DiagnosticStatus::passed) passed << f;
    if (f.status == DiagnosticStatus::skipped) skipped << f;
  }
  if (!problems.isEmpty()) {
    auto* heading = textOf(localizedMessage("These problems were found", "diagProblemsHeading"), TextRole::titleSmall, true);
    heading->setObjectName(QStringLiteral("diagnosisProblemHeading"));
    column->addWidget(heading);
    auto* list = new QVBoxLayout;
    list->setSpacing(space::sm);
    for (const DiagnosticFinding& f : problems) list->addWidget(findingCard(f));
    column->addLayout(list);
  }
  const StatusColors tones = statusColorsFor(scheme());
  if (!passed.isEmpty())
    column->addWidget(foldCard(QStringLiteral("diagnosisPassed"),
                               pluralMessage(double(passed.size()), QStringLiteral("diagPassedCount"), {QStringLiteral("1 check passed"), {}, {}, QStringLiteral("{x} checks passed")}), std::nullopt,
                               IconName::check, tones.success.color, passed, passedOpen_, true, [self] {
                                 // The flag is flipped and the whole page is rebuilt, because
                                 // foldCard reads it only when it is created. This handler runs
                                 // inside the card being replaced, which the deferred deletion in
                                 // rebuild() allows for.
                                 if (!self) return;
                                 self->passedOpen_ = !self->passedOpen_;
                                 self->rebuild();
                               }));
  if (!skipped.isEmpty())
    column->addWidget(foldCard(QStringLiteral("diagnosisSkipped"),
                               pluralMessage(double(skipped.size()), QStringLiteral("diagSkippedCount"), {QStringLiteral("1 check did not finish"), {}, {}, QStringLiteral("{x} checks did not finish")}),
                               localizedMessage("These checks reached no conclusion (not a fault); expand to see them", "diagSkippedSubtitle"), IconName::info,
                               scheme().onSurfaceVariant, skipped, skippedOpen_, false, [self] {
                                 if (!self) return;
                                 self->skippedOpen_ = !self->skippedOpen_;
                                 self->rebuild();
                               }));

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(space::md);
  QPushButton* again = outlinedButton(localizedMessage("Check again", "diagRerun"), QStringLiteral("diagnosisRerun"), [self] {
    if (self) self->startDiagnosis();
  });
  again->setIcon(icon(IconName::refresh, scheme().primary, 18));
  again->setEnabled(!running_);
  buttons->addWidget(again, 1);
  QPushButton* send =
      filledButton(sentReportId_ ? localizedMessage("Sent", "diagSent") : localizedMessage("Send to support", "diagSend"),
                   QStringLiteral("diagnosisSend"), [self] {
                     if (self) self->sendToSupport();
                   });
  // Disabled during a sending and after a successful one. A failed attempt leaves sentReportId_
  // empty, so the button comes back for another try; a new diagnosis clears the number and opens
  // it again.
  send->setEnabled(!sending_ && !sentReportId_);
  if (sending_) {
    // The text goes so that the spinner, centred by a layout inside the button, does not lie on
    // top of it.
    send->setText(QString());
    auto* spin = new SpinnerView(16, send);
    auto* inside = new QHBoxLayout(send);
    inside->setContentsMargins(0, 0, 0, 0);
    inside->addWidget(spin, 0, Qt::AlignCenter);
  }
  buttons->addWidget(send, 1);
  column->addLayout(buttons);
  auto* chatRow = new QHBoxLayout;
  chatRow->addStretch(1);
  QPushButton* chat = textButton(localizedMessage("Contact online support", "diagChat"), QStringLiteral("diagnosisChat"), [self] {
    if (self && self->ports_.openChat) self->ports_.openChat();
  });
  chat->setIcon(icon(IconName::help, scheme().primary, 18));
  chatRow->addWidget(chat);
  chatRow->addStretch(1);
  column->addLayout(chatRow);
  column->addStretch(1);
  return view;
}

// One card for three states, tested in this order: a check under way, a finished status, and the
// idle text. It also carries the buttons that fit the state, so after a change of lineRunning_,
// lineStatus_ or switching_ it has to be rebuilt.
QWidget* NetworkDiagnosisPage::lineCard() {
  QPointer<NetworkDiagnosisPage> self(this);
  SharedCard* c = card(QStringLiteral("diagnosisLineCard"));
  const std::optional<LineCheckStatus>& status = lineStatus_;
  QString title, detail;
  std::optional<QString> note;
  const QString quietNote = localizedMessage("The check does not test download speed and does not scan every line.", "diagLineQuietNote");
  if (lineRunning_) {
    title = localizedMessage("Checking the lines", "diagLineRunningTitle");
    detail = localizedMessage("Checking the current line and a few candidates, for about 30 seconds at most.", "diagLineRunningDetail");
    note = quietNote;
  } else if (status) {
    title = status->title;
    detail = status->detail;
    // A status may bring its own note, as the one made after a switch does; without one the
    // general note about the limits of the check stays.
    note = status->note.value_or(quietNote);
  } else {
    title = localizedMessage("Line check", "diagLineTitle");
    bool environment = false;
    if (report_)
      for (const DiagnosticFinding& f : report_->problemItems()) environment = environment || isEnvironmentRelated(f);
    detail = environment
                 ? localizedMessage("A problem of this computer's network setup that may keep the proxy from working was found; look at the suggestions above first.", "diagLineEnvironment")
                 : localizedMessage("When the network feels slow or pages do not open, you can check the current line and a few alternatives by hand.", "diagLineIdle");
    note = quietNote;
  }
  QWidget* mark = nullptr;
  if (lineRunning_) {
    mark = new SpinnerView(24);
  } else {
    const StatusColors tones = statusColorsFor(scheme());
    // These are the defaults for the idle card with no status; a status replaces both by its kind,
    // and localConflict and unavailable share one look.
    IconName name = IconName::networkCheck;
    QColor tone = scheme().onSurfaceVariant;
    if (status) switch (status->kind) {
        case LineCheckKind::suggestSwitch: name = IconName::bolt, tone = scheme().primary; break;
        case LineCheckKind::localConflict:
        case LineCheckKind::unavailable: name = IconName::warning, tone = tones.warning.color; break;
        case LineCheckKind::networkUnstable: name = IconName::globe, tone = tones.warning.color; break;
        case LineCheckKind::normal: name = IconName::check, tone = tones.success.color; break;
      }
    mark = iconLabel(name, tone, 24);
  }
  QVBoxLayout* column = iconRow(c->column(), mark);
  auto* titleLabel = textOf(title, TextRole::titleSmall, true);
  titleLabel->setObjectName(QStringLiteral("diagnosisLineTitle"));
  column->addWidget(titleLabel);
  auto* detailLabel = textOf(detail, TextRole::bodyMedium);
  detailLabel->setObjectName(QStringLiteral("diagnosisLineDetail"));
  column->addWidget(detailLabel);
  if (note) column->addWidget(textOf(*note, TextRole::bodySmall, false, true));
  // Delays are shown only with a finished status, since a running check has none to show.
  if (!lineRunning_ && status) {
    const QString delays = lineDelayText(*status);
    if (!delays.isEmpty()) {
      auto* delayLabel = textOf(delays, TextRole::labelMedium);
      delayLabel->setObjectName(QStringLiteral("diagnosisLineDelay"));
      column->addWidget(delayLabel);
    }
  }
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(space::sm);
  if (lineRunning_) {
    buttons->addWidget(outlinedButton(localizedMessage("Stop check", "diagStop"), QStringLiteral("diagnosisLineStop"), [self] {
      if (self) self->stopLineCheck();
    }));
  } else {
    buttons->addWidget(tonalButton(localizedMessage("Quick check", "diagLineQuickCheck"), QStringLiteral("diagnosisLineStart"), [self] {
      if (self) self->startLineCheck();
    }));
    // The switch is offered only when the status names both a group and a line.
    // switchToSuggestedLine tests the same things again, so the two conditions should change
    // together.
    if (status && status->kind == LineCheckKind::suggestSwitch && status->group && status->suggestedLine) {
      QPushButton* sw = filledButton(localizedMessage("Switch to the suggested line", "diagLineSwitch"), QStringLiteral("diagnosisLineSwitch"), [self] {
        if (self) self->switchToSuggestedLine();
      });
      sw->setEnabled(!switching_);
      buttons->addWidget(sw);
    }
  }
  buttons->addStretch(1);
  column->addLayout(buttons);
  return c;
}

// Returns null when there is nothing to offer, and resultView then adds nothing. The report
// supplies two of the inputs, the port the facts of the moment, and reapplyCardStyle makes the
// choice.
QWidget* NetworkDiagnosisPage::reapplyCard() {
  if (!report_ || !ports_.systemProxyFacts) return nullptr;
  bool proxyProblem = false, shadowed = false;
  // Goes through all items rather than only the problems, so that the shadowed code counts
  // whatever the status of the finding is. Shadowed means no card at all, even when the same
  // finding is a problem.
  for (const DiagnosticFinding& f : report_->items) {
    if (f.id != QLatin1String("system_proxy")) continue;
    if (f.isProblem()) proxyProblem = true;
    if (f.code == QStringLiteral("system_proxy_shadowed_by_auto_config")) shadowed = true;
  }
  const std::optional<ReapplyCardStyle> style =
      reapplyCardStyle(ports_.systemProxyFacts(), proxyProblem, shadowed, reapplyDone_);
  if (!style) return nullptr;
  const bool alert = *style == ReapplyCardStyle::alert;
  QPointer<NetworkDiagnosisPage> self(this);
  SharedCard* c = card(QStringLiteral("diagnosisReapply"));
  c->setProperty("alert", alert);
  if (alert) c->setBackground(scheme().errorContainer);
  const QColor ink = alert ? scheme().onErrorContainer : scheme().primary;
  QVBoxLayout* column = iconRow(c->column(), iconLabel(alert ? IconName::warning : IconName::shield, ink, 24));
  auto* title = textOf(alert ? localizedMessage("The system proxy may not be in effect", "diagReapplyAlertTitle") : localizedMessage("Apply the system proxy again", "diagReapplyTitle"),
                       TextRole::titleSmall, true);
  title->setWordWrap(false);
  title->setObjectName(QStringLiteral("diagnosisReapplyTitle"));
  column->addWidget(title);
  auto* text = textOf(alert ? localizedMessage("The system proxy may not have taken effect. If pages do not open or the browser says it is offline, press here to apply the system proxy settings again.", "diagReapplyAlertText")
                            : localizedMessage("If you are connected but pages do not open or the browser says it is offline, press here to apply the system proxy settings again.", "diagReapplyText"),
                      TextRole::bodySmall);
  column->addWidget(text);
  // After a retry without an answer the card ends in advice and has no button. reapplySystemProxy
  // refuses in that state too, so a button here would do nothing.
  if (reapplyUnanswered_) {
    auto* gone = textOf(localizedMessage("The retry got no answer; use the virtual network card (TUN) or restart", "diagReapplyUnanswered"), TextRole::bodySmall, true);
    gone->setObjectName(QStringLiteral("diagnosisReapplyUnanswered"));
    column->addWidget(gone);
    return c;
  }
  auto* row = new QHBoxLayout;
  QPushButton* button = alert ? filledButton(localizedMessage("Apply again", "diagReapply"), QStringLiteral("diagnosisReapplyButton"), {})
                              : tonalButton(localizedMessage("Apply the system proxy again", "diagReapplyTitle"),
                                            QStringLiteral("diagnosisReapplyButton"), {});
  connect(button, &QPushButton::clicked, this, [self] {
    if (self) self->reapplySystemProxy();
  });
  if (alert) tintButton(button, StatusColor{scheme().error, scheme().onError, scheme().errorContainer,
                                             scheme().onErrorContainer});
  // While a retry runs the button keeps its text but takes no press, and a small spinner at its
  // left edge stands in the place of the icon.
  button->setEnabled(!reapplying_);
  if (reapplying_) {
    auto* inside = new QHBoxLayout(button);
    inside->setContentsMargins(space::sm, 0, 0, 0);
    inside->addWidget(new SpinnerView(14), 0, Qt::AlignLeft | Qt::AlignVCenter);
  } else {
    button->setIcon(icon(IconName::refresh, alert ? scheme().onError : scheme().onSecondaryContainer, 16));
  }
  row->addWidget(button);
  row->addStretch(1);
  column->addLayout(row);
  return c;
}

// Everything tied to the old report goes before the new run: the sent number, the line status and
// a running line check. running_ is set before rebuild(), or the idle view would be drawn, and the
// rebuild comes before the task so that the progress label exists when the first step is reported.
void NetworkDiagnosisPage::startDiagnosis() {
  if (running_ || !ports_.runDiagnosis) return;
  running_ = true;
  report_.reset();
  sentReportId_.reset();
  lineStatus_.reset();
  // A line check of the old report no longer belongs to anything shown.
  ++lineGeneration_;
  lineRunning_ = false;
  rebuild();
  SharedTask<>::start(runDiagnosisTask(QPointer<NetworkDiagnosisPage>(this)));
}

// Static in spirit: it works through self, because the page may be destroyed while the diagnosis
// is awaited. The page is used freely up to the first co_await and only after a check from there
// on.
QCoro::Task<> NetworkDiagnosisPage::runDiagnosisTask(QPointer<NetworkDiagnosisPage> self) {
  if (self->ports_.listenProgress) {
    // The handle is stored on the page for the length of the run and let go as soon as the run
    // ends, before the views change.
    self->progressHandle_ = self->ports_.listenProgress([self](DiagnosisProgressView progress) {
      if (self) self->showProgress(progress);
    });
  }
  std::optional<DiagnosticReport> report;
  try {
    auto running = self->ports_.runDiagnosis();
    report = co_await std::move(running);
  } catch (...) {
    appLog(QStringLiteral("[diagnostic] page run failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
  if (!self) co_return;
  self->progressHandle_.reset();
  self->report_ = std::move(report);
  self->running_ = false;
  self->rebuild();
}

// Needs a report because lineCheckTask passes its items to the check. Each start takes a new
// generation, which is how the answer of an earlier check is told from the answer of this one.
void NetworkDiagnosisPage::startLineCheck() {
  if (!report_ || lineRunning_ || !ports_.lineCheck) return;
  const int generation = ++lineGeneration_;
  lineRunning_ = true;
  lineStatus_.reset();
  rebuild();
  SharedTask<>::start(lineCheckTask(QPointer<NetworkDiagnosisPage>(this), generation));
}

QCoro::Task<> NetworkDiagnosisPage::lineCheckTask(QPointer<NetworkDiagnosisPage> self, int generation) {
  // True once the page is gone or another generation has begun. If a check starts as 1 and is
  // stopped, the counter moves to 2 and the late answer of 1 is dropped. The port receives the
  // same test, so a long check can ask whether its result is still wanted.
  std::function<bool()> stale = [self, generation] { return !self || self->lineGeneration_ != generation; };
  std::optional<LineCheckStatus> result;
  try {
    auto checking = self->ports_.lineCheck(self->report_->items, stale);
    result = co_await std::move(checking);
  } catch (...) {
    appLog(QStringLiteral("[line-health-check] page check failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
    // An exception becomes an ordinary status, so the card explains the failure and offers the
    // quick check again without a separate error state.
    LineCheckStatus failed;
    failed.kind = LineCheckKind::unavailable;
    failed.title = localizedMessage("The line check is not available right now", "diagLineUnavailableTitle");
    failed.detail = localizedMessage("Something went wrong during the check; please try again later.", "diagLineUnavailableDetail");
    result = failed;
  }
  // Has to come before any use of self: it covers the closed page as well as the outdated check.
  // An outdated one must not clear lineRunning_ either, as a newer check may own it by now.
  if (stale()) co_return;
  self->lineStatus_ = std::move(result);
  self->lineRunning_ = false;
  self->rebuild();
}

// Does not wait for the check. Moving the generation on makes the running task stale, and the card
// returns to its idle state at once.
void NetworkDiagnosisPage::stopLineCheck() {
  ++lineGeneration_;
  if (!lineRunning_) return;
  lineRunning_ = false;
  rebuild();
}

void NetworkDiagnosisPage::switchToSuggestedLine() {
  // The optionals are tested here because the task dereferences the suggested line; switching_
  // blocks a second dialog while the first is open or the switch is under way.
  if (switching_ || !lineStatus_ || lineStatus_->kind != LineCheckKind::suggestSwitch || !lineStatus_->group ||
      !lineStatus_->suggestedLine || !ports_.switchLine)
    return;
  switching_ = true;
  rebuild();
  SharedTask<>::start(switchTask(QPointer<NetworkDiagnosisPage>(this), *lineStatus_));
}

// The status comes by value: lineStatus_ may be reset or replaced while the dialog is open, and
// the user must get the line that the dialog named.
QCoro::Task<> NetworkDiagnosisPage::switchTask(QPointer<NetworkDiagnosisPage> self, LineCheckStatus status) {
  bool switched = false;
  try {
    auto asking = showLineSwitchDialog(self.data(), *status.suggestedLine);
    const bool consent = co_await std::move(asking);
    // The page may close while the question is open, so consent alone is not enough to reach the
    // port. A refusal, a false result and an exception all end with switched false, which leaves
    // the old suggestion in place and its button enabled again.
    if (consent && self) {
      auto switching = self->ports_.switchLine(status);
      switched = co_await std::move(switching);
    }
  } catch (...) {
    appLog(QStringLiteral("[line-health-check] switch failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
  if (!self) co_return;
  self->switching_ = false;
  if (switched) {
    // Turns the suggestion into the present state without a new check: a suggested line at 60 ms
    // becomes the current line at 60 ms. With no suggested line set, the switch button disappears
    // and lineDelayText shows one average only.
    LineCheckStatus done;
    done.kind = LineCheckKind::normal;
    done.title = localizedMessage("Switched to the suggested line", "diagSwitchedTitle");
    done.detail = localizedMessage("Switched to: {x}", "diagSwitchedDetail", {*status.suggestedLine});
    done.note = localizedMessage("You can switch back in the group on the lines page or in the routing settings.", "diagSwitchBackNote");
    done.group = status.group;
    done.currentLine = status.suggestedLine;
    done.currentLineNodeId = status.suggestedLineNodeId;
    done.currentAverage = status.suggestedAverage;
    self->lineStatus_ = done;
  }
  self->rebuild();
}

void NetworkDiagnosisPage::sendToSupport() {
  // sentReportId_ takes part in the guard so that one report is not sent twice; startDiagnosis
  // clears it for the next one.
  if (sending_ || sentReportId_ || !report_ || !ports_.sendToSupport) return;
  sending_ = true;
  rebuild();
  SharedTask<>::start(sendTask(QPointer<NetworkDiagnosisPage>(this)));
}

QCoro::Task<> NetworkDiagnosisPage::sendTask(QPointer<NetworkDiagnosisPage> self) {
  std::optional<QString> number;
  try {
    auto sending = self->ports_.sendToSupport(*self->report_, QPointer<QWidget>(self.data()));
    number = co_await std::move(sending);
  } catch (...) {
    appLog(QStringLiteral("[log-upload] page send failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
  if (!self) co_return;
  self->sending_ = false;
  // No number means that nothing was confirmed as sent, so the button returns to its first state.
  // If a new run has cleared the report in the meantime, the number is dropped.
  if (number && self->report_) self->sentReportId_ = number;
  self->rebuild();
}

void NetworkDiagnosisPage::reapplySystemProxy() {
  // Once a retry has gone unanswered this page makes no further attempt; the card shows the advice
  // in place of the button.
  if (reapplying_ || reapplyUnanswered_ || !ports_.reapplySystemProxy) return;
  reapplying_ = true;
  rebuild();
  SharedTask<>::start(reapplyTask(QPointer<NetworkDiagnosisPage>(this)));
}

QCoro::Task<> NetworkDiagnosisPage::reapplyTask(QPointer<NetworkDiagnosisPage> self) {
  bool answered = false;
  try {
    auto applying = self->ports_.reapplySystemProxy();
    answered = co_await std::move(applying);
  } catch (...) {
    appLog(QStringLiteral("[diagnostic] system proxy re-apply failed: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  if (!self) co_return;
  self->reapplying_ = false;
  // Answered calms the card from alert to normal and keeps the button for another try. No answer,
  // or an exception, is remembered as unanswered and removes the button.
  if (answered) self->reapplyDone_ = true;
  else self->reapplyUnanswered_ = true;
  self->rebuild();
}

// The dialogs of the page.

QCoro::Task<bool> showSendConfirmDialog(QPointer<QWidget> context, bool signedIn) {
  std::function<QWidget*(DialogRoute&)> builder = [signedIn](DialogRoute& route) -> QWidget* {
    auto* content = textOf(signedIn ? localizedMessage("To help support find the problem quickly, the app log, device state and diagnostic information will be uploaded.\n\nNo account password is included and only support can see it, so it is safe to upload.", "diagUploadText")
                                    : localizedMessage("The result of this check will be sent to support to help find the problem.\n\nYou are not signed in, so only a summary of the result is sent, not the app log.", "diagSendText"),
                           TextRole::bodyMedium, false, true);
    content->setObjectName(QStringLiteral("sendConfirmText"));
    content->setMinimumWidth(300);
    auto* card = new DialogCard(signedIn ? localizedMessage("Upload diagnostic log", "diagUploadTitle") : localizedMessage("Send diagnostic report", "diagSendTitle"), content);
    // The handlers keep a guarded pointer, since a click may come when the route is already gone.
    QPointer<DialogRoute> r(&route);
    card->addAction(localizedMessage("Cancel", "diagCancel"), [r] {
      if (r) r->close(false);
    })->setObjectName(QStringLiteral("sendConfirmCancel"));
    QPushButton* confirm = card->addAction(signedIn ? localizedMessage("Upload", "diagConfirmUpload") : localizedMessage("Send", "diagConfirmSend"), [r] {
      if (r) r->close(true);
    });
    confirm->setProperty("kind", QStringLiteral("filled"));
    confirm->setObjectName(QStringLiteral("sendConfirmOk"));
    return card;
  };
  auto shown = showAppDialogRoute(std::move(builder), context);
  const std::optional<QVariant> answer = co_await std::move(shown);
  // A dialog that ends without an answer gives an empty optional, which counts as a refusal just
  // as Cancel does.
  co_return answer && answer->toBool();
}

// Shows the number support will ask for and waits until the dialog is closed. Number and callbacks
// are captured by value because the handlers run while this coroutine is suspended.
QCoro::Task<> showLogNumberDialog(QPointer<QWidget> context, QString number, std::function<void(QString)> copy,
                                  std::function<void(QString)> notice, qint64 omittedLogBytes) {
  std::function<QWidget*(DialogRoute&)> builder = [number, copy, notice, omittedLogBytes](DialogRoute& route) -> QWidget* {
    QString text = localizedMessage("Log number: {x}\n\nTell support this number so they can look into it. Press \"Copy number\" below to copy it to the clipboard.", "diagLogNumberText", {number});
    // The extra paragraph about a shortened log appears only for a positive count; zero or less
    // means nothing to mention.
    if (omittedLogBytes > 0) text += QStringLiteral("\n\n") + logShortenedText(omittedLogBytes);
    auto* content = textOf(text, TextRole::bodyMedium);
    content->setObjectName(QStringLiteral("logNumberText"));
    content->setTextInteractionFlags(Qt::TextSelectableByMouse);
    content->setMinimumWidth(300);
    auto* card = new DialogCard(localizedMessage("Upload complete", "diagUploaded"), content);
    QPointer<DialogRoute> r(&route);
    card->addAction(localizedMessage("Copy number", "diagCopyNumber"), [r, number, copy, notice] {
      if (copy) copy(number);
      // Copying does not close the dialog, so the number can be read or copied again. The route is
      // tested after the copy, and the notice is left out if the dialog has gone by then.
      if (r && notice) notice(localizedMessage("Number copied; paste it to support", "diagNumberCopied"));
    })->setObjectName(QStringLiteral("logNumberCopy"));
    QPushButton* ok = card->addAction(localizedMessage("Got it", "diagOk"), [r] {
      if (r) r->close(true);
    });
    ok->setProperty("kind", QStringLiteral("filled"));
    ok->setObjectName(QStringLiteral("logNumberOk"));
    return card;
  };
  auto shown = showAppDialogRoute(std::move(builder), context);
  co_await std::move(shown);
}

// Asks before the line is changed; switchTask goes on only when this gives true. As with the
// sending question, Cancel and a dialog closed without an answer both give false.
QCoro::Task<bool> showLineSwitchDialog(QPointer<QWidget> context, QString suggestedLine) {
  std::function<QWidget*(DialogRoute&)> builder = [suggestedLine](DialogRoute& route) -> QWidget* {
    auto* content = textOf(localizedMessage("The connection from this network to this line is poor; we suggest switching to:\n\n{x}\n\nYou can switch back in the group on the lines page or in the routing settings.", "diagSwitchText", {suggestedLine}),
                           TextRole::bodyMedium);
    content->setObjectName(QStringLiteral("lineSwitchText"));
    content->setMinimumWidth(300);
    auto* card = new DialogCard(localizedMessage("Switch to the suggested line?", "diagSwitchTitle"), content);
    QPointer<DialogRoute> r(&route);
    card->addAction(localizedMessage("Cancel", "diagCancel"), [r] {
      if (r) r->close(false);
    })->setObjectName(QStringLiteral("lineSwitchCancel"));
    QPushButton* ok = card->addAction(localizedMessage("Switch", "diagConfirmSwitch"), [r] {
      if (r) r->close(true);
    });
    ok->setProperty("kind", QStringLiteral("filled"));
    ok->setObjectName(QStringLiteral("lineSwitchOk"));
    return card;
  };
  auto shown = showAppDialogRoute(std::move(builder), context);
  const std::optional<QVariant> answer = co_await std::move(shown);
  co_return answer && answer->toBool();
}

}  // namespace quorvex
