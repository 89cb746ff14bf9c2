/*
 * Shows the failover manager's live state on one scrolling page and lets the user switch failover
 * off locally, switch a group back, or unlock a developer section. The constructor builds the
 * cards once and subscribes to the two managers; each notification then leads to a rebuild
 * function that reads the current value and recreates the rows of its card. Event repaints pass
 * through a throttle first. The two coroutines at the end run the injected ports and must check
 * that the page still exists after each wait, before they touch a member.
 */
#include "screens/lines/failover_diagnostics_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/async/clock.h"
#include "foundation/async/failure.h"
#include "foundation/async/shared_task.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "lines/smart_selection.h"
#include "ui_common/rows/switch_control.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/toast/toast_host.h"
#include "ui_common/views/cards.h"
#include "ui_common/views/plain_text.h"
#include "ui_common/views/rotating_icon.h"
#include "ui_common/widgets/buttons.h"

namespace quorvex {

namespace {

// Longest group or target name put into a label, in UTF-16 units; the group's tooltip still
// carries the whole name.
constexpr int kNameLimit = 200;

// The English text is read as UTF-8 because some strings hold characters outside ASCII, such as
// the ellipsis; the keys are plain ASCII, so Latin-1 is enough.
QString txt(const char* english, const char* key, const QStringList& arguments = {}) {
  return localizedMessage(QString::fromUtf8(english), QString::fromLatin1(key), arguments);
}

QLabel* cardTitle(const QString& text) {
  auto* label = plainLabel(text);
  label->setWordWrap(true);
  QFont f = Theme::current().font(TextRole::titleSmall);
  f.setWeight(QFont::DemiBold);
  label->setFont(f);
  return label;
}

QLabel* bodyText(const QString& text, bool muted = true) {
  auto* label = plainLabel(text);
  label->setWordWrap(true);
  label->setFont(Theme::current().font(TextRole::bodySmall));
  if (muted) label->setProperty("textRole", QStringLiteral("muted"));
  return label;
}

// The style hint lets Qt pick a fixed-pitch font where no family is called monospace. The text can
// be selected with the mouse so that values and event lines can be copied.
QLabel* mono(const QString& text) {
  auto* label = plainLabel(text);
  label->setWordWrap(true);
  QFont f = Theme::current().font(TextRole::bodySmall);
  f.setFamily(QStringLiteral("monospace"));
  f.setStyleHint(QFont::Monospace);
  label->setFont(f);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

SharedCard* card(QWidget* parent) {
  auto* c = new SharedCard(nullptr, {}, parent);
  c->column()->setContentsMargins(space::lg, space::lg, space::lg, space::lg);
  c->column()->setSpacing(space::sm);
  return c;
}

// A label, its value in monospace and the field's meaning as the tooltip.
QWidget* valueRow(const QString& label, const QString& value, const QString& tip = {}) {
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(space::md);
  QLabel* name = bodyText(label, false);
  line->addWidget(name, 0, Qt::AlignTop);
  QLabel* shown = mono(value);
  shown->setAlignment(Qt::AlignRight | Qt::AlignTop);
  // The stretch gives the value the width left beside the label, so a long value wraps inside its
  // own part of the row and keeps to the right edge.
  line->addWidget(shown, 1);
  // An empty tip leaves both tooltips unset. The value label gets none of its own, so hovering
  // over it falls through to the row's tooltip.
  if (!tip.isEmpty()) {
    row->setToolTip(plainToolTip(tip));
    name->setToolTip(plainToolTip(tip));
  }
  return row;
}

// Empties a column before it is refilled. takeAt hands over the item, which must be deleted here,
// but the widget goes through deleteLater because a rebuild can start from a click on a button
// inside that very widget. Only direct widgets are removed: put rows into these columns as
// widgets, since the widgets of a nested layout would stay behind on the page.
void clear(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
}

StatusColor phaseTone(FailoverPhase phase) {
  const StatusColors& colours = Theme::current().status();
  switch (phase) {
    case FailoverPhase::failedOver: return colours.warning;
    case FailoverPhase::verifying: return colours.info;
    case FailoverPhase::healthy: return colours.success;
  }
  // Reached only by a value outside the enum; it gets the healthy colour, in line with the badge
  // text in groupPanel, which also falls back to normal.
  return colours.success;
}

// Cuts without adding an ellipsis, so a shortened name looks complete in the label.
QString elided(const QString& text) { return text.left(kNameLimit); }

}  // namespace

// Turns the manager's status into a headline, a detail and an optional advice. The order of the
// tests matters: a policy that is off is reported first, although the manager counts as active
// then, and after that active wins over paused, paused over loading, and loading over not running.
FailoverHeadline failoverHeadline(const FailoverStatus& s) {
  // Loading needs three things together: revision 0, no fetch time and exactly this reason text.
  // The text is compared character by character, so it must stay identical to the one the manager
  // sets; with other wording the same state is shown as paused or not running.
  const bool loading = s.policyRevision == 0 && !s.fetchedAt && s.reason == QStringLiteral("尚未拉取到策略");
  // The loading state is excluded, so a brake flag set before the first policy arrives does not
  // turn the headline into a pause.
  const bool paused = !loading && (s.killSwitch || s.globalPause || s.readOnly);
  FailoverHeadline out;
  if (s.active && s.policyOff) {
    out.headline = txt("Off in the service's policy", "foPolicyOff");
    out.detail = txt("The service has automatic switching off for every line; nothing is switched until it turns "
                     "it on.",
                     "foPolicyOffHint");
    return out;
  }
  out.headline = s.active ? txt("Running", "foRunning")
                 : paused ? txt("Paused (needs attention)", "foPaused")
                 : loading ? txt("Loading the policy…", "foLoading")
                           : txt("Not running", "foStopped");
  // A running manager needs no explanation, so detail and advice stay empty and rebuildStatus adds
  // no text rows for them.
  if (s.active) return out;
  if (loading) {
    out.detail = txt("After sign-in the client fetches the policy in the background; it is usually ready in 5-30 "
                     "seconds. If it stays here for long, check the network.",
                     "foLoadingHint");
    return out;
  }
  out.detail = txt("Reason: {x}", "foReason", {s.reason});
  // Only the first matching cause gives advice. With both killSwitch and readOnly set, the user is
  // told to wait for the operators and not to upgrade. A stop for another reason leaves the advice
  // empty and shows the reason alone.
  QString advice;
  if (s.killSwitch)
    advice = txt("This is a service-wide pause by the operators; wait until they lift it. Nothing to do on this "
                 "computer.",
                 "foAdviceKill");
  else if (s.globalPause)
    advice = txt("As above: the operators have paused the regular probes for now. Nothing to do on this computer.",
                 "foAdvicePause");
  else if (s.readOnly)
    advice = txt("On the Account page click \"Check for updates\" and upgrade to the latest client.", "foAdviceUpgrade");
  if (!advice.isEmpty()) out.advice = txt("Suggestion: {x}", "foAdvice", {advice});
  return out;
}

// Converts to the computer's own time zone first; the year is left out of the text.
QString failoverTimeText(const QDateTime& time) { return time.toLocalTime().toString(QStringLiteral("MM-dd HH:mm:ss")); }

// Makes one line per event up to the limit, then one closing line with the number left out. With
// 42 events and a limit of 30 the result has 31 lines, the last one saying 12 more. An empty list
// gives a single placeholder line, so the card is never blank.
QStringList failoverEventLines(const QList<FailoverEvent>& events, int limit) {
  if (events.isEmpty()) return {txt("No events yet.", "foEventsNone")};
  QStringList lines;
  // The list keeps the newest first.
  for (int i = 0; i < events.size() && i < limit; ++i) {
    const FailoverEvent& e = events.at(i);
    QString line = failoverTimeText(QDateTime::fromMSecsSinceEpoch(e.atMs)) + QStringLiteral("  ") + e.name;
    // Null fields and an empty object add nothing to the line. Another kind of value is printed
    // even when it is empty, for example an empty array as [].
    const bool hasFields = e.fields.is_object() ? !e.fields.empty() : !e.fields.is_null();
    // The JSON text is cut to 500 UTF-16 units, so one event with large fields cannot fill the
    // card; the cut text may no longer be complete JSON.
    if (hasFields) line += QStringLiteral("  ") + QString::fromStdString(e.fields.dump()).left(500);
    lines << line;
  }
  if (events.size() > limit)
    lines << txt("… {x} more older events; to see them, upload the log to support.", "foEventsMore",
                 {QString::number(events.size() - limit)});
  return lines;
}

// Widgets come first, subscriptions second and the first fill last, because the rebuild functions
// use the labels and columns without checking them for null.
FailoverDiagnosticsPage::FailoverDiagnosticsPage(RegionFailoverManager& manager, SmartSelectionManager& smartSelection,
                                                 Clock& clock, FailoverDiagnosticsPorts ports, QWidget* parent)
    : PageScaffold(txt("Failover (diagnostics)", "foTitle"), new QScrollArea, parent),
      manager_(&manager),
      smart_(&smartSelection),
      clock_(&clock),
      ports_(std::move(ports)) {
  setObjectName(QStringLiteral("failoverDiagnosticsPage"));
  setShowBack(true);
  // The cast relies on the QScrollArea handed to PageScaffold in the initialiser list above;
  // change the two together.
  auto* scroll = static_cast<QScrollArea*>(PageScaffold::body());
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QVBoxLayout* column = scrollingColumn(scroll, QMargins(space::lg, space::md, space::lg, space::lg), space::md);
  QWidget* host = column->parentWidget();
  // Callbacks capture this guarded pointer, not the bare page. It becomes null when the page is
  // destroyed, so a late click or notification does nothing.
  QPointer<FailoverDiagnosticsPage> self(this);

  // 1. What failover is.
  SharedCard* help = card(host);
  help->column()->addWidget(cardTitle(txt("What is failover?", "foHelpTitle")));
  help->column()->addWidget(bodyText(txt("When the line you are using stops working altogether (3 probes in a row all time "
                                     "out), the client switches you to a similar backup line, so you are not stuck "
                                     "changing lines by hand. Once the original line recovers it switches back.",
                                     "foHelp1")));
  help->column()->addWidget(bodyText(txt("In normal use you will not notice any switch; this page is only a diagnostics "
                                     "panel for advanced users and support to see the current state. Most of the time "
                                     "you never need to come here.",
                                     "foHelp2")));
  column->addWidget(help);

  // 2. The manager's status.
  SharedCard* status = card(host);
  status->setObjectName(QStringLiteral("failoverStatusCard"));
  headline_ = cardTitle(QString());
  headline_->setObjectName(QStringLiteral("failoverHeadline"));
  status->column()->addWidget(headline_);
  statusColumn_ = new QVBoxLayout;
  statusColumn_->setSpacing(space::xs);
  status->column()->addLayout(statusColumn_);
  column->addWidget(status);

  // 3. This computer's switch.
  SharedCard* local = card(host);
  local->column()->addWidget(cardTitle(txt("This computer's switch", "foLocalTitle")));
  local->column()->addWidget(bodyText(txt("When off, this computer does not switch lines automatically (you choose them "
                                      "yourself). Turn it back on and the manager runs again. Other devices are not "
                                      "affected.",
                                      "foLocalText")));
  auto* switchRow = new QHBoxLayout;
  switchRow->addWidget(bodyText(txt("Turn on failover", "foLocalSwitch"), false));
  switchRow->addStretch();
  localSpinner_ = new RotatingIcon(IconName::refresh, 20, local);
  localSpinner_->hide();
  switchRow->addWidget(localSpinner_);
  localSwitch_ = new SwitchControl(local);
  localSwitch_->setObjectName(QStringLiteral("failoverLocalSwitch"));
  // Without a port or a stored choice the switch shows on, so failover counts as wanted until the
  // user says otherwise.
  localSwitch_->setChecked(ports_.storedUserToggle ? ports_.storedUserToggle().value_or(true) : true);
  // Listens to clicked and not toggled, because setChecked from code emits only toggled. The
  // initial value above and the step back after a failed save therefore do not start another save.
  connect(localSwitch_, &QAbstractButton::clicked, this, [self](bool on) {
    if (self) SharedTask<>::start(self->saveLocal(on));
  });
  switchRow->addWidget(localSwitch_);
  local->column()->addLayout(switchRow);
  column->addWidget(local);

  // 4. The sleeping smart selection, folded.
  SharedCard* smart = card(host);
  smart->setObjectName(QStringLiteral("failoverSmartCard"));
  auto* smartHead = new QHBoxLayout;
  QToolButton* smartIcon = iconButton(IconName::info, QString(), [self] {
    if (self) self->tapSmartIcon();
  });
  smartIcon->setObjectName(QStringLiteral("failoverSmartIcon"));
  smartHead->addWidget(smartIcon);
  auto* smartTitles = new QVBoxLayout;
  smartTitles->addWidget(cardTitle(txt("Line diagnostics (support)", "foSmartTitle")));
  smartTitles->addWidget(bodyText(txt("For customer support; ordinary users need not look here", "foSmartSubtitle")));
  smartHead->addLayout(smartTitles, 1);
  // Gets no callback here because its handler has to change the button's own icon; the handler is
  // connected below, once the pointer and the body exist.
  QToolButton* fold = iconButton(IconName::expandMore, QString(), {});
  smartHead->addWidget(fold);
  smart->column()->addLayout(smartHead);
  smartBody_ = new QWidget(smart);
  auto* smartColumn = new QVBoxLayout(smartBody_);
  smartColumn->setContentsMargins(0, 0, 0, 0);
  smartColumn->setSpacing(space::sm);
  smartColumn->addWidget(bodyText(txt("Automatic smart line selection on this computer is paused. Failover still works "
                                  "automatically; nothing to do. This card is for remote help by support.",
                                  "foSmartNote")));
  smartRows_ = new QVBoxLayout;
  smartRows_->setSpacing(space::xs);
  smartColumn->addLayout(smartRows_);
  QPushButton* refresh = outlinedButton(txt("Refresh the service's state", "foSmartRefresh"),
                                        QStringLiteral("failoverSmartRefresh"), [self] {
                                          if (self) SharedTask<>::start(self->refreshServer());
                                        });
  smartColumn->addWidget(refresh, 0, Qt::AlignLeft);
  // Lives inside the folded body, so it can be seen only when it has been unlocked and the body is
  // open as well. tapSmartIcon takes care of both.
  developer_ = new QWidget(smartBody_);
  developer_->setObjectName(QStringLiteral("failoverDeveloperSection"));
  auto* devColumn = new QVBoxLayout(developer_);
  devColumn->setContentsMargins(0, space::sm, 0, 0);
  devColumn->setSpacing(space::sm);
  devColumn->addWidget(cardTitle(txt("Experiment: smart line selection on this computer", "foDevSmartTitle")));
  devColumn->addWidget(bodyText(txt("[Asleep] The evaluation loop sleeps; turning this on will not really evaluate. The "
                                "switch only keeps the preference for when it wakes, and a change is written to disk "
                                "at once.",
                                "foDevSmartText")));
  auto* devSmartRow = new QHBoxLayout;
  devSmartLabel_ = bodyText(QString(), false);
  devSmartRow->addWidget(devSmartLabel_);
  devSmartRow->addStretch();
  devSmart_ = new SwitchControl(developer_);
  // Reacts to user clicks only; rebuildSmart sets the same switch from the status without writing
  // the preference back.
  connect(devSmart_, &QAbstractButton::clicked, this, [self](bool on) {
    if (self && self->smart_) self->smart_->setUserEnabled(on);
  });
  devSmartRow->addWidget(devSmart_);
  devColumn->addLayout(devSmartRow);
  devColumn->addWidget(cardTitle(txt("Support diagnostics: see every group's monitoring state", "foDevMarkTitle")));
  devColumn->addWidget(bodyText(txt("This switch does not change what is monitored: failover always watches only the "
                                "groups that hold a line directly. When on, it only adds a mark to the diagnostic "
                                "log; see the failover log in the diagnostic bundle. It resets when the app "
                                "restarts.",
                                "foDevMarkText")));
  auto* markRow = new QHBoxLayout;
  markRow->addWidget(bodyText(txt("Show all", "foDevMarkSwitch"), false));
  markRow->addStretch();
  devMark_ = new SwitchControl(developer_);
  // The mark is held by the manager and not by the page, so a page opened again shows the mark
  // that is in force.
  devMark_->setChecked(manager_ && manager_->diagnosticMark());
  connect(devMark_, &QAbstractButton::clicked, this, [self](bool on) {
    if (!self || !self->manager_) return;
    self->manager_->setDiagnosticMark(on);
    // The count line and the explanation depend on the mark, not only on the group states, so they
    // are redrawn here without waiting for a groups notification.
    self->rebuildGroups();
  });
  markRow->addWidget(devMark_);
  devColumn->addLayout(markRow);
  developer_->hide();
  smartColumn->addWidget(developer_);
  smartBody_->hide();
  smart->column()->addWidget(smartBody_);
  connect(fold, &QToolButton::clicked, this, [self, fold] {
    if (!self) return;
    // isHidden reads the body's own flag. isVisible would also be false while a parent is hidden,
    // and so would not tell whether the body itself is folded.
    const bool open = self->smartBody_->isHidden();
    self->smartBody_->setVisible(open);
    fold->setIcon(icon(open ? IconName::expandLess : IconName::expandMore, Theme::current().scheme().onSurfaceVariant, 20));
  });
  column->addWidget(smart);

  // 5. The monitored groups.
  SharedCard* groups = card(host);
  groups->setObjectName(QStringLiteral("failoverGroupsCard"));
  groups->column()->addWidget(cardTitle(txt("Line states", "foLinesTitle")));
  groupsCount_ = bodyText(QString(), false);
  groups->column()->addWidget(groupsCount_);
  groupsText_ = bodyText(QString());
  groups->column()->addWidget(groupsText_);
  groups->column()->addWidget(bodyText(txt("States: normal = the original line works; verifying = confirming whether it is "
                                       "really dead; switched = now running on a backup line.",
                                       "foLinesLegend")));
  groupsColumn_ = new QVBoxLayout;
  groupsColumn_->setSpacing(space::sm);
  groups->column()->addLayout(groupsColumn_);
  column->addWidget(groups);

  // 6. Recent events, repainted at most once a second.
  SharedCard* events = card(host);
  events->setObjectName(QStringLiteral("failoverEventsCard"));
  events->column()->addWidget(cardTitle(txt("Recent events", "foEventsTitle")));
  events->column()->addWidget(bodyText(txt("The newest 100 events are kept in memory, visible only on this computer, and "
                                       "cleared when the app restarts.",
                                       "foEventsText")));
  eventsColumn_ = new QVBoxLayout;
  eventsColumn_->setSpacing(space::xxs);
  events->column()->addLayout(eventsColumn_);
  column->addWidget(events);
  column->addStretch();

  // The timer serves only the delayed event repaint. It is single shot, so each start gives one
  // repaint; without a clock there is no timer and scheduleEvents paints at once.
  if (clock_) {
    eventsTimer_ = clock_->createTimer();
    eventsTimer_->setSingleShot(true);
    eventsTimer_->setCallback([self] {
      if (self) self->rebuildEvents();
    });
  }

  if (RegionFailoverManager* m = manager_) {
    // Kept so that the destructor can tell whether the manager still exists before it touches the
    // manager's streams.
    managerLife_ = m->lifetime();
    statusSub_ = m->status.subscribe([self](const FailoverStatus&) {
      if (self) self->rebuildStatus();
    });
    groupsSub_ = m->groupStatesView.subscribe([self](const QMap<QString, GroupFailoverSnapshot>&) {
      if (self) self->rebuildGroups();
    });
    // Events may come in bursts, so they go through scheduleEvents, while status and group changes
    // repaint directly.
    eventsSub_ = m->recentFailoverEvents.subscribe([self](const QList<FailoverEvent>&) {
      if (self) self->scheduleEvents();
    });
  }
  if (SmartSelectionManager* s = smart_) {
    smartSub_ = s->status.subscribe([self](const SmartSelectionStatus&) {
      if (self) self->rebuildSmart();
    });
  }
  // Fills the cards from the current values, so the page does not depend on a later change to show
  // something. rebuildEvents also records the time of the first paint, from which the throttle
  // starts to count.
  rebuildStatus();
  rebuildSmart();
  rebuildGroups();
  rebuildEvents();
}

// Stops the repaint timer and gives back the subscriptions. Coroutines still waiting hold only a
// weak reference to alive_; it expires when the page's members are released, and that is how they
// learn not to touch the page.
FailoverDiagnosticsPage::~FailoverDiagnosticsPage() {
  *alive_ = false;
  eventsTimer_.reset();
  // A page left on the window after the client root went finds no manager.
  if (RegionFailoverManager* m = manager_; m && !managerLife_.expired()) {
    m->status.unsubscribe(statusSub_);
    m->groupStatesView.unsubscribe(groupsSub_);
    m->recentFailoverEvents.unsubscribe(eventsSub_);
  }
  if (SmartSelectionManager* s = smart_) s->status.unsubscribe(smartSub_);
}

QString FailoverDiagnosticsPage::headlineText() const { return headline_->text(); }

// Flattens each group panel into one string, with the non-empty labels first and the buttons after
// them in square brackets. A switched group HK could read "HK | Switched | Currently routed to: B
// | [Switch back to the original line now]". Panels awaiting deletion are not listed, because
// clear has already taken them out of the layout.
QStringList FailoverDiagnosticsPage::groupPanelTexts() const {
  QStringList out;
  for (int i = 0; i < groupsColumn_->count(); ++i) {
    QWidget* panel = groupsColumn_->itemAt(i)->widget();
    // The column may hold the hint for an empty list instead of panels; the object name keeps that
    // label out of the result.
    if (!panel || panel->objectName() != QLatin1String("failoverGroupPanel")) continue;
    QStringList parts;
    for (QLabel* label : panel->findChildren<QLabel*>())
      if (!label->text().isEmpty()) parts << label->text();
    for (QPushButton* button : panel->findChildren<QPushButton*>()) parts << QStringLiteral("[") + button->text() + "]";
    out << parts.join(QStringLiteral(" | "));
  }
  return out;
}

// Returns the painted lines, including the placeholder for no events and the closing line about
// older ones. During a throttle delay these can lag behind the manager's list.
QStringList FailoverDiagnosticsPage::eventTexts() const {
  QStringList out;
  for (int i = 0; i < eventsColumn_->count(); ++i)
    if (auto* label = qobject_cast<QLabel*>(eventsColumn_->itemAt(i)->widget())) out << label->text();
  return out;
}

// Tells whether the section has been unlocked, even if the card is folded again or the page is not
// on screen.
bool FailoverDiagnosticsPage::developerSectionShown() const { return !developer_->isHidden(); }

// Unlocks the developer section on the fifth tap within five seconds of the first. Once unlocked,
// it stays so for the life of this page, and further taps do nothing. Without a clock the taps
// cannot be timed and are ignored.
void FailoverDiagnosticsPage::tapSmartIcon() {
  if (unlocked_ || !clock_) return;
  const qint64 now = clock_->monotonicMs();
  // The window is counted from the first tap and does not slide. Taps at 0, 1, 2, 3 and 4 seconds
  // unlock; with taps at 0, 2, 4 and 6 seconds the last one opens a new window and counts as its
  // first. A tap at exactly 5000 ms still belongs to the old window.
  if (!firstTapMs_ || now - *firstTapMs_ > 5000) {
    firstTapMs_ = now;
    taps_ = 0;
  }
  if (++taps_ < 5) return;
  unlocked_ = true;
  developer_->show();
  // The section sits inside the foldable body, so a folded body has to be opened or the unlocked
  // entries would stay out of sight.
  if (smartBody_->isHidden()) smartBody_->show();
  showToast(txt("Experimental entries unlocked (asleep; turning them on has no effect)", "foDevUnlocked"),
            std::nullopt, false, std::chrono::milliseconds(2000));
}

// Reads the manager's current value, not the one notified, so the constructor can call it too. The
// headline label is kept and gets new text, while the rows below it are thrown away and built
// again.
void FailoverDiagnosticsPage::rebuildStatus() {
  if (!manager_) return;
  const FailoverStatus& s = manager_->status.value();
  const FailoverHeadline head = failoverHeadline(s);
  headline_->setText(head.headline);
  clear(statusColumn_);
  if (!head.detail.isEmpty()) statusColumn_->addWidget(bodyText(head.detail, false));
  if (!head.advice.isEmpty()) statusColumn_->addWidget(bodyText(head.advice));
  const QString on = txt("On", "foOn"), off = txt("Off", "foOff");
  statusColumn_->addWidget(valueRow(txt("Emergency stop", "foKillSwitch"), s.killSwitch ? on : off,
                                    txt("kill_switch — the service's emergency stop. While on, the client makes no "
                                        "automatic switch at all.",
                                        "foKillSwitchTip")));
  statusColumn_->addWidget(valueRow(txt("Overload probe brake", "foGlobalPause"), s.globalPause ? on : off,
                                    txt("global_pause — when nodes are saturated, the operators pause the manager's "
                                        "probes and automatic switches in one step.",
                                        "foGlobalPauseTip")));
  statusColumn_->addWidget(valueRow(txt("Client compatibility", "foCompat"),
                                    s.readOnly ? txt("Client too old, read only", "foReadOnly") : txt("Normal", "foNormal"),
                                    txt("The service's policy needs a newer client than this one. Upgrade the client "
                                        "and this goes back to normal.",
                                        "foCompatTip")));
  const QString revision = QString::number(s.policyRevision);
  // The fetch time, not the revision number, decides the wording: a policy with a revision but no
  // fetch time is shown as not yet fetched.
  statusColumn_->addWidget(valueRow(
      txt("Policy revision", "foRevision"),
      s.fetchedAt ? txt("{x} · fetched from the service at {y}", "foRevisionFetched",
                        {revision, failoverTimeText(*s.fetchedAt)})
                  : txt("{x} · not yet fetched from the service", "foRevisionNotFetched", {revision}),
      txt("policy_revision — the revision of the service's failover policy, raised with every change by the "
          "operators; the time is when this policy was fetched. An old policy does not stop the automatic switches.",
          "foRevisionTip")));
}

void FailoverDiagnosticsPage::rebuildSmart() {
  if (!smart_) return;
  const SmartSelectionStatus& s = smart_->status.value();
  clear(smartRows_);
  smartRows_->addWidget(valueRow(txt("Service switch", "foSmartServer"),
                                 s.allowed ? txt("Open", "foSmartOpen") : txt("Not open", "foSmartClosed"),
                                 txt("The service's smart_selection_allowed field. While not open, this computer would "
                                     "not evaluate even if woken.",
                                     "foSmartServerTip")));
  // An active selection shows a localised word; otherwise the manager's reason is shown as it
  // stands.
  smartRows_->addWidget(valueRow(txt("State", "foSmartState"), s.active ? txt("Enabled", "foSmartEnabled") : s.reason));
  smartRows_->addWidget(valueRow(txt("Last evaluation", "foSmartLastEval"), QStringLiteral("-")));
  smartRows_->addWidget(valueRow(txt("Last switch", "foSmartLastSwitch"),
                                 s.lastSwitchAt ? failoverTimeText(*s.lastSwitchAt) : QStringLiteral("-")));
  if (!s.lastDecision.isEmpty())
    smartRows_->addWidget(valueRow(txt("Latest decision", "foSmartLastDecision"), s.lastDecision));
  // Shows the stored preference even while the service does not allow the feature. The next line
  // then locks the switch, so the preference can be seen but not changed.
  devSmart_->setChecked(s.userEnabled);
  devSmart_->setEnabled(s.allowed);
  devSmartLabel_->setText(s.allowed ? txt("Enable", "foDevSmartSwitch")
                                    : txt("Not open on the service (cannot be changed)", "foDevSmartLocked"));
}

// Redraws the count, the explanation and one panel per group. It runs on a change of the group
// states and after the diagnostic mark is switched.
void FailoverDiagnosticsPage::rebuildGroups() {
  if (!manager_) return;
  const QMap<QString, GroupFailoverSnapshot>& states = manager_->groupStatesView.value();
  const bool marked = manager_->diagnosticMark();
  const QString count = QString::number(states.size());
  groupsCount_->setText(marked ? txt("Monitoring {x} · diagnostic mark", "foLinesCountMarked", {count})
                               : txt("Monitoring {x} · merged", "foLinesCountMerged", {count}));
  groupsText_->setText(
      marked ? txt("[Support diagnostic mark] is on. What is monitored is the same as by default; only the diagnostic "
                   "log gets a mark. If support did not ask you to turn it on, go back to the \"Line diagnostics\" "
                   "card above and turn off \"see every group's monitoring state\".",
                   "foLinesMarkedText")
             : txt("Only groups that directly select a line are monitored (usually \"节点选择\"); when its line fails "
                   "it switches to a backup line, and the groups that follow it are rerouted with it.",
                   "foLinesText"));
  clear(groupsColumn_);
  if (states.isEmpty()) {
    groupsColumn_->addWidget(bodyText(txt("No switch has been recorded. This may be empty in normal use; if the recent "
                                      "events show selectedmap_focused or probe_result, the lines are being monitored.",
                                      "foLinesEmpty")));
    // The hint replaces the panels; the count and explanation above have already been updated for
    // the empty state.
    return;
  }
  // QMap iterates in key order, so the panels are sorted by group name and keep their places from
  // one repaint to the next.
  for (auto it = states.cbegin(); it != states.cend(); ++it) groupsColumn_->addWidget(groupPanel(it.key(), *it));
}

// Builds the panel for one group. It is returned without a parent; adding it to groupsColumn_
// gives it one. A group that has failed over shows its target and the way back, and entry details
// appear only in the other phases, when there is more than one entry.
QWidget* FailoverDiagnosticsPage::groupPanel(const QString& group, const GroupFailoverSnapshot& state) {
  auto* panel = new QWidget;
  panel->setObjectName(QStringLiteral("failoverGroupPanel"));
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, space::xs, 0, space::xs);
  column->setSpacing(space::xs);
  auto* head = new QHBoxLayout;
  QLabel* name = cardTitle(elided(group));
  name->setToolTip(plainToolTip(group));
  head->addWidget(name, 1);
  const QString badgeText = state.phase == FailoverPhase::failedOver ? txt("Switched", "foBadgeSwitched")
                            : state.phase == FailoverPhase::verifying ? txt("Verifying", "foBadgeVerifying")
                                                                       : txt("Normal", "foBadgeNormal");
  QLabel* badge = plainLabel(badgeText);
  badge->setObjectName(QStringLiteral("failoverPhaseBadge"));
  const StatusColor tone = phaseTone(state.phase);
  QColor tint = tone.color;
  // The badge background is the text colour at 15 percent opacity. It is written as HexArgb
  // because the plain colour name drops the alpha: #ff8800 becomes #26ff8800.
  tint.setAlphaF(0.15);
  // The first arg call fills %1 and %2 together, and each later call fills the lowest place left.
  // The order of the calls therefore decides which size becomes the radius and which the padding.
  badge->setStyleSheet(QStringLiteral("color:%1;background:%2;border-radius:%3px;padding:%4px %5px;")
                           .arg(tone.color.name(), tint.name(QColor::HexArgb))
                           .arg(radius::xs)
                           .arg(space::xxs)
                           .arg(space::sm));
  head->addWidget(badge, 0, Qt::AlignTop);
  column->addLayout(head);
  QPointer<FailoverDiagnosticsPage> self(this);
  if (state.phase == FailoverPhase::failedOver) {
    column->addWidget(bodyText(txt("Currently routed to: {x}", "foRoutedTo", {elided(state.currentTarget)}), false));
    if (state.failedOverAtMs)
      column->addWidget(bodyText(txt("Switched at: {x}", "foSwitchedAt",
                                 {failoverTimeText(QDateTime::fromMSecsSinceEpoch(*state.failedOverAtMs))})));
    column->addWidget(tonalButton(txt("Switch back to the original line now", "foSwitchBackNow"),
                                  QStringLiteral("failoverSwitchBack"), [self, group] {
                                    if (self && self->manager_)
                                      SharedTask<>::start(self->manager_->userManualRevert(group));
                                  }),
                      0, Qt::AlignLeft);
  } else if (state.entryReplicaCount > 1) {
    const QString total = QString::number(state.entryReplicaCount);
    // Index 0 or below means the main entry, which needs no button. Index 2 with a count of 3
    // reads as backup #2 of 3 in all and offers the way back to the main entry.
    if (state.entryIndex <= 0) {
      column->addWidget(bodyText(txt("Current entry: main entry ({x} available)", "foEntryMain", {total}), false));
    } else {
      column->addWidget(bodyText(txt("Current entry: backup #{x} (switched automatically / {y} in all)", "foEntryBackup",
                                 {QString::number(state.entryIndex), total}),
                             false));
      column->addWidget(tonalButton(txt("Back to the main entry", "foEntryBackToMain"), QStringLiteral("failoverEntryBack"),
                                    [self, group] {
                                      if (self && self->manager_)
                                        SharedTask<>::start(self->manager_->userManualResetEntry(group));
                                    }),
                        0, Qt::AlignLeft);
    }
    // The number is simply the size of the list. Nothing is filtered by age here, so the 24 hours
    // in the text rely on the manager keeping only recent times in it.
    if (!state.entrySwitchTimesMs.isEmpty())
      column->addWidget(bodyText(txt("Entry switched in 24h: {x} times", "foEntrySwitches",
                                 {QString::number(state.entrySwitchTimesMs.size())})));
  }
  // Stands outside the phase branches, so earlier switches stay visible after the group has
  // returned to its original line.
  if (!state.failoverTimesMs.isEmpty())
    column->addWidget(
        bodyText(txt("Line switched in 24h: {x} times", "foLineSwitches", {QString::number(state.failoverTimesMs.size())})));
  return panel;
}

// Paints at once when the last paint is a second or more ago, and otherwise leaves one delayed
// repaint to cover the burst. After a paint at 10000 ms, an event at 10300 starts the timer for
// 700 ms; another at 10600 finds it running and adds nothing, and both appear at about 11000.
void FailoverDiagnosticsPage::scheduleEvents() {
  const qint64 now = clock_ ? clock_->monotonicMs() : 0;
  // A negative paint time means that nothing has been painted yet. Past this test less than 1000
  // ms have gone by, so the delay computed below stays above zero.
  if (!eventsTimer_ || lastEventsPaintMs_ < 0 || now - lastEventsPaintMs_ >= 1000) {
    rebuildEvents();
    return;
  }
  // A running timer is not restarted. Restarting it with each event could only add work, since the
  // repaint is already due at the end of the same second.
  if (!eventsTimer_->isActive()) eventsTimer_->start(std::chrono::milliseconds(1000 - (now - lastEventsPaintMs_)));
}

void FailoverDiagnosticsPage::rebuildEvents() {
  // Recorded for direct and delayed paints alike, so both start a new one-second interval.
  lastEventsPaintMs_ = clock_ ? clock_->monotonicMs() : 0;
  clear(eventsColumn_);
  // Takes the list as it is now, so events whose notifications were folded into one repaint are
  // still shown. Without a manager the empty list leads to the placeholder line.
  const QList<FailoverEvent> events = manager_ ? manager_->recentFailoverEvents.value() : QList<FailoverEvent>{};
  for (const QString& line : failoverEventLines(events)) eventsColumn_->addWidget(mono(line));
}

// Saves the local switch while a spinner stands in its place. The switch already shows the new
// position when this starts, so a failed save has to set it back.
QCoro::Task<> FailoverDiagnosticsPage::saveLocal(bool on) {
  // saving_ lets one save run at a time, so two answers cannot arrive out of order and leave the
  // switch on the wrong value.
  if (saving_ || !ports_.saveUserToggle) co_return;
  saving_ = true;
  // Taken before the wait, while the page surely exists. After the wait this local reference is
  // the only thing that may be asked whether the members can still be used.
  std::weak_ptr<bool> alive = alive_;
  localSwitch_->hide();
  localSpinner_->show();
  localSpinner_->setSpinning(true);
  bool saved = false;
  try {
    saved = co_await ports_.saveUserToggle(on);
  } catch (...) {
    appLog(QStringLiteral("[failover] local switch save failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
  // The page can be closed during the wait; from here on the code uses its widgets, so this check
  // has to come first.
  if (alive.expired()) co_return;
  saving_ = false;
  localSpinner_->setSpinning(false);
  localSpinner_->hide();
  localSwitch_->show();
  if (!saved) {
    // Puts back the position from before the click. As only clicked is connected, this does not
    // call saveLocal again.
    localSwitch_->setChecked(!on);
    showToast(txt("The switch could not be saved; it is back as it was", "foLocalSaveFailed"));
  }
}

// Asks the service for its state again, one request at a time, and then lets the selection manager
// reread it. A click during a running refresh is dropped.
QCoro::Task<> FailoverDiagnosticsPage::refreshServer() {
  if (refreshing_ || !ports_.refreshServerState) co_return;
  refreshing_ = true;
  std::weak_ptr<bool> alive = alive_;
  try {
    co_await ports_.refreshServerState();
  } catch (...) {
    // The rows keep showing what is stored; the log says why.
    appLog(QStringLiteral("[failover] service state refresh failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
  // As in saveLocal, no member may be used after the wait until this check has passed.
  if (alive.expired()) co_return;
  refreshing_ = false;
  // Runs after a failed request too, because the handler above does not leave the function. A
  // changed status comes back through the subscription, which redraws the rows.
  if (smart_) smart_->refresh();
}

}  // namespace quorvex
