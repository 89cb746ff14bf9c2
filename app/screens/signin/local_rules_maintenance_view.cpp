/*
 * Lists the stored rules that concern a failing profile, lets the user tick some, and deletes them
 * after a confirmation. The widget's state is a handful of fields (busy, loaded, shown, selected,
 * status), and render() rebuilds the header and the cards from them after a change. Reading and
 * deleting are static coroutines that hold the view through a QPointer and test it again after a
 * wait, because the dialog can close meanwhile. A successful delete ends in a fresh read, so the
 * cards come from the database and not from an edited list. The function at the end puts the view
 * into a dialog card sized to the window.
 */
#include "screens/signin/local_rules_maintenance_view.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <QVBoxLayout>
#include <algorithm>

#include "database/app_database.h"
#include "foundation/app_context.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/page/view_start.h"
#include "ui_common/theme/theme.h"
#include "ui_common/widgets/chips.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {
namespace {


// Two scene names have a translation; any other value is returned as stored, so an unfamiliar
// scene still shows up in the list.
QString sceneText(const QString& scene) {
  if (scene == QLatin1String("added")) return localizedMessage("added", "localRulesSceneAdded");
  if (scene == QLatin1String("disabled")) return localizedMessage("disabled", "localRulesSceneDisabled");
  return scene;
}

// Formats ids for the log. A QSet has no fixed order, so they are sorted first: {7, 3} gives "[3,
// 7]" and an empty set gives "[]".
QString idList(const QSet<qint64>& ids) {
  QList<qint64> sorted(ids.begin(), ids.end());
  std::sort(sorted.begin(), sorted.end());
  QStringList parts;
  for (qint64 id : sorted) parts << QString::number(id);
  return u'[' + parts.join(QStringLiteral(", ")) + u']';
}

}  // namespace

QList<qint64> otherLinesOf(const QList<LocalRuleSnapshot>& rules, qint64 failedProfileId) {
  QList<qint64> out;
  for (const LocalRuleSnapshot& rule : rules)
    for (const LocalRuleLinkSnapshot& link : rule.links)
      if (link.profileId && *link.profileId != failedProfileId && !out.contains(*link.profileId))
        out << *link.profileId;
  std::sort(out.begin(), out.end());
  return out;
}

// Describes one rule's links in a single line. `otherLines` must contain every profile named here
// except the failed one, since the printed number is that profile's index plus one; both callers
// build it with otherLinesOf() over the whole shown list.
QString localRuleLinksText(const QList<LocalRuleLinkSnapshot>& links, qint64 failedProfileId,
                           const QList<qint64>& otherLines) {
  if (links.isEmpty()) return localizedMessage("No links", "localRulesLinkNone");
  QList<LocalRuleLinkSnapshot> sorted = links;
  // Sorted on a copy by link id, so the wording does not depend on the order in which the read
  // returned the links.
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  QStringList parts;
  for (const LocalRuleLinkSnapshot& link : sorted) {
    // A link without a profile applies everywhere, so it is named as global and its scene is left
    // out.
    if (!link.profileId) {
      parts << localizedMessage("Global rule", "localRulesLinkGlobalRule");
      continue;
    }
    // The failed profile gets its own wording; others are numbered from one. With otherLines = [2,
    // 9], a link to 9 has index 1 and is printed with number 2.
    const QString line =
        *link.profileId == failedProfileId
            ? localizedMessage("This line", "localRulesLinkCurrentLine")
            : localizedMessage("Other line {x}", "localRulesLinkOtherLine",
                               {QString::number(otherLines.indexOf(*link.profileId) + 1)});
    // A missing scene and an empty one mean the same to the reader, so both print as unset.
    const QString scene = !link.scene || link.scene->isEmpty() ? localizedMessage("unset", "localRulesSceneUnset")
                                                               : sceneText(*link.scene);
    parts << line + localizedMessage(" (", "localRulesOpenBracket") + scene +
                 localizedMessage(")", "localRulesCloseBracket");
  }
  return parts.join(localizedMessage("; ", "localRulesLinkSeparator"));
}

// Builds the frame that stays for the life of the view: the header area, the status line, the list
// area and the Delete button. The contents of the two scroll areas belong to render(), which
// throws them away and makes them again.
LocalRulesMaintenanceView::LocalRulesMaintenanceView(LocalRuleMaintenance maintenance,
                                                     LocalRuleFailureContext failure, QWidget* parent)
    : QWidget(parent),
      maintenance_(maintenance),
      failure_(std::move(failure)),
      alive_(std::make_shared<std::atomic<bool>>(true)) {
  setObjectName(QStringLiteral("localRulesMaintenance"));
  const Theme& theme = Theme::current();
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(space::sm);
  // The status label sits in the outer layout, not in the header's, so render() can update it in
  // place while it clears the header and the list.
  statusLabel_ = plainLabel();
  statusLabel_->setObjectName(QStringLiteral("localRulesStatus"));
  statusLabel_->setWordWrap(true);
  statusLabel_->setFont(theme.font(TextRole::bodySmall));
  statusLabel_->setStyleSheet(QStringLiteral("color:%1;").arg(theme.scheme().primary.name()));
  statusLabel_->hide();
  // The explanation and the failing rule's texts: never taller than 180.
  auto* headerScroll = new QScrollArea;
  headerScroll->setWidgetResizable(true);
  headerScroll->setFrameShape(QFrame::NoFrame);
  headerScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  headerScroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  headerScroll->setMaximumHeight(180);
  header_ = new QWidget;
  headerLayout_ = new QVBoxLayout(header_);
  headerLayout_->setContentsMargins(0, 0, 0, 0);
  headerLayout_->setSpacing(space::tight);
  // The scroll area takes ownership of header_, so the member is a plain pointer; the same holds
  // for list_ below.
  headerScroll->setWidget(header_);
  outer->addWidget(headerScroll);
  outer->addWidget(statusLabel_);

  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  list_ = new QWidget;
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(0, 0, 0, 0);
  listLayout_->setSpacing(space::sm);
  scroll->setWidget(list_);
  // The stretch factor gives the list the spare height, and the minimum keeps some of it visible
  // when the window is low.
  scroll->setMinimumHeight(160);
  outer->addWidget(scroll, 1);

  QPointer<LocalRulesMaintenanceView> self(this);
  // The task returned by deleteSelected() is dropped on purpose: a QCoro task starts at once and
  // runs on without its handle.
  deleteButton_ = compactActionButton(localizedMessage("Delete the selected rules", "localRulesDeleteSelected"), [self] {
    if (self) deleteSelected(self);
  }, true);
  deleteButton_->setObjectName(QStringLiteral("localRulesDelete"));
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(deleteButton_);
  outer->addLayout(row);
  // The first pass runs with loaded_ still false, so the loading line is in place before a read
  // has begun.
  render();
  runOnFirstShow(this, [self] {
    if (self) reload(self);
  });
}

// The flag is shared with the callback given to a deletion, which may outlive the view. Clearing
// it here tells that callback to answer false without touching the destroyed widget.
LocalRulesMaintenanceView::~LocalRulesMaintenanceView() { alive_->store(false); }

// Without an isCurrent callback the view counts as current for as long as it exists. This belongs
// on the interface thread because of that callback; the database worker is given alive_ alone.
bool LocalRulesMaintenanceView::mounted() const {
  return alive_->load() && (!failure_.isCurrent || failure_.isCurrent());
}

// An empty optional hides the status line. The render pass that follows also rebuilds the cards
// and brings the Delete button up to date.
void LocalRulesMaintenanceView::setStatus(std::optional<QString> text) {
  status_ = std::move(text);
  render();
}

// Ignores changes during a read or a deletion, and ids that are not on a card. This keeps
// selected_ a subset of shown_, which deleteSelected() relies on when it turns ids back into
// snapshots.
void LocalRulesMaintenanceView::setSelected(qint64 id, bool selected) {
  if (busy_ || !loaded_) return;
  const bool shown = std::any_of(shown_.begin(), shown_.end(), [id](const auto& s) { return s.id == id; });
  if (!shown) return;
  if (selected)
    selected_.insert(id);
  else
    selected_.remove(id);
  render();
}

// Id and text must both match. If rule 12 failed with one text and has since been edited, the id
// is still there but the answer is false; it is also false when the failing id was never known.
bool LocalRulesMaintenanceView::failingRuleShown() const {
  const LocalRuleFailure& f = failure_.failure;
  return f.failingRuleId && std::any_of(shown_.begin(), shown_.end(), [&f](const LocalRuleSnapshot& r) {
           return r.id == *f.failingRuleId && r.value == f.savedRuleText;
         });
}

// Redraws the view from its fields and emits changed() on both ways out. Nothing is kept from the
// previous pass, so whatever must survive a redraw, such as the ticks, has to live in a member.
void LocalRulesMaintenanceView::render() {
  const Theme& theme = Theme::current();
  const ColorScheme& scheme = theme.scheme();
  // takeAt() hands over the layout item but not its widget, so the two are deleted separately. For
  // a stretch, widget() is null and deleting null does nothing.
  for (QVBoxLayout* layout : {headerLayout_, listLayout_}) {
    while (QLayoutItem* item = layout->takeAt(0)) {
      delete item->widget();
      delete item;
    }
  }
  const auto headerLine = [this](const QString& text, const char* name, bool selectable = false) {
    auto* label = plainLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    headerLayout_->addWidget(label);
  };
  // Once the failure is no longer the current one, the pass ends here: the list stays empty and
  // Delete is hidden, so nothing can be chosen for an outdated failure.
  if (!mounted()) {
    statusLabel_->hide();
    headerLine(localizedMessage("The page's state has changed; please go back to the current page and check what "
                                "happened.",
                                "localRulesPageChanged"),
               "localRulesPageChanged");
    deleteButton_->hide();
    emit changed();
    return;
  }
  // Undoes the hide() above, in case an earlier pass found the view out of date.
  deleteButton_->show();
  const LocalRuleFailure& failure = failure_.failure;
  headerLine(localizedMessage("Look at the texts first, then choose the rules to delete yourself. Nothing is chosen "
                              "for you.",
                              "localRulesIntro"),
             "localRulesIntro");
  // Waits for a finished read. Before that shown_ is empty, and the failing rule would be reported
  // as gone while it is merely not read yet.
  if (loaded_ && !busy_ && !failingRuleShown())
    headerLine(localizedMessage("The rule that failed no longer exists or has changed; no record with the same text "
                                "was looked for in its place.",
                                "localRulesRuleChanged"),
               "localRulesRuleChanged");
  // The two texts are compared by eye, so they are selectable; an empty one gets no line at all.
  if (!failure.savedRuleText.isEmpty())
    headerLine(localizedMessage("Saved text when it failed: ", "localRulesSavedAtFailure") + failure.savedRuleText,
               "localRulesSavedAtFailure", true);
  if (!failure.sentRuleText.isEmpty())
    headerLine(localizedMessage("Rule sent this time: ", "localRulesSentThisTime") + failure.sentRuleText,
               "localRulesSentThisTime", true);
  statusLabel_->setText(status_.value_or(QString()));
  statusLabel_->setVisible(status_.has_value());
  if (!loaded_) {
    auto* reading = plainLabel(localizedMessage("Loading...", "loading"));
    reading->setProperty("textRole", QStringLiteral("muted"));
    listLayout_->addWidget(reading);
  } else if (shown_.isEmpty()) {
    auto* none = plainLabel(localizedMessage("No rule added on this device concerns this line.", "localRulesNone"));
    none->setObjectName(QStringLiteral("localRulesEmpty"));
    none->setWordWrap(true);
    none->setProperty("textRole", QStringLiteral("muted"));
    listLayout_->addWidget(none);
  }
  QPointer<LocalRulesMaintenanceView> self(this);
  // Computed once over the whole list, so that the same line number means the same profile on
  // every card.
  const QList<qint64> otherLines = otherLinesOf(shown_, failure.profileId);
  // This expression yields a temporary copy of the list, so `rule` does not outlive the loop and
  // the callbacks below must hold their own values.
  for (const LocalRuleSnapshot& rule : loaded_ ? shown_ : QList<LocalRuleSnapshot>{}) {
    // The same test as failingRuleShown(), made per card: a rule with the failing id but an edited
    // text is drawn as an ordinary one.
    const bool failing = failure.failingRuleId && *failure.failingRuleId == rule.id && rule.value == failure.savedRuleText;
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("localRuleCard"));
    card->setProperty("ruleId", rule.id);
    // Makes the plain widget paint the background and border given by its style sheet; the id
    // selector keeps that border off the labels inside.
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#localRuleCard{background:%1;border:1px solid %2;border-radius:%3px;}")
                            .arg((failing ? scheme.primaryContainer : scheme.surfaceContainerLow).name(),
                                 scheme.outlineVariant.name())
                            .arg(radius::md));
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(space::md, space::sm, space::md, space::sm);
    box->setSpacing(space::xs);
    auto* head = new QHBoxLayout;
    auto* pick = new QCheckBox(localizedMessage("No. {x}", "localRulesNumber", {QString::number(rule.id)}));
    pick->setObjectName(QStringLiteral("localRulePick"));
    // Set before the signal is connected. Otherwise restoring a tick would itself queue
    // setSelected(), which renders again, which restores the tick again, without end.
    pick->setChecked(selected_.contains(rule.id));
    pick->setEnabled(!busy_);
    const qint64 id = rule.id;
    QObject::connect(pick, &QCheckBox::toggled, card, [self, id](bool on) {
      // Re-rendering inside the toggle would delete the box under it.
      if (self) QMetaObject::invokeMethod(self, [self, id, on] { if (self) self->setSelected(id, on); },
                                          Qt::QueuedConnection);
    });
    head->addWidget(pick);
    if (failing) {
      auto* mark = plainLabel(localizedMessage("The rule that failed", "localRulesFailingMark"));
      mark->setObjectName(QStringLiteral("localRuleFailingMark"));
      mark->setFont(theme.font(TextRole::labelSmall));
      mark->setStyleSheet(QStringLiteral("color:%1;").arg(scheme.error.name()));
      head->addWidget(mark);
    }
    head->addStretch(1);
    // The button's callback owns this snapshot, so what is copied is the text on the card at the
    // time it was drawn.
    const LocalRuleSnapshot copy = rule;
    QPushButton* copyButton = compactActionButton(localizedMessage("Copy the saved text", "localRulesCopySaved"), [self, copy] {
      if (self) self->copySavedRule(copy);
    });
    copyButton->setObjectName(QStringLiteral("localRuleCopy"));
    copyButton->setEnabled(!busy_);
    head->addWidget(copyButton);
    box->addLayout(head);
    auto* value = plainLabel(rule.value);
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setFont(theme.font(TextRole::bodyMedium));
    box->addWidget(value);
    auto* links = plainLabel(localRuleLinksText(rule.links, failure.profileId, otherLines));
    links->setWordWrap(true);
    links->setFont(theme.font(TextRole::bodySmall));
    links->setProperty("textRole", QStringLiteral("muted"));
    box->addWidget(links);
    listLayout_->addWidget(card);
  }
  listLayout_->addStretch(1);
  // Matches the conditions deleteSelected() tests on entry, so an enabled button normally leads to
  // the question.
  deleteButton_->setEnabled(!busy_ && loaded_ && !selected_.isEmpty() && alive_->load());
  emit changed();
}

// Empties the list, shows the loading line, reads everything and keeps the rules that concern the
// failed profile. The QPointer is taken by value, so the coroutine has its own copy, which turns
// null if the view is destroyed during the read.
QCoro::Task<> LocalRulesMaintenanceView::reload(QPointer<LocalRulesMaintenanceView> view) {
  if (!view || !view->mounted()) co_return;
  // Raised before the first wait, so ticks, copies and deletions that arrive during the read are
  // turned away.
  view->busy_ = true;
  view->loaded_ = false;
  view->shown_.clear();
  view->selected_.clear();
  view->render();
  // Copied out of the view because the log line in the catch block needs it even when the view is
  // gone.
  const qint64 profileId = view->failure_.failure.profileId;
  LocalRuleMaintenance maintenance = view->maintenance_;
  try {
    auto reading = whileShown(QPointer<QWidget>(view.data()), maintenance.readAll());
    const std::optional<QList<LocalRuleSnapshot>> all = co_await std::move(reading);
    // An empty optional means the wait brought no list; in that case loaded_ stays false and the
    // previous state is not restored.
    if (all && view && view->mounted()) {
      view->shown_ = rulesShownFor(*all, profileId);
      view->selected_.clear();
      view->loaded_ = true;
    }
  } catch (...) {
    appLog(QStringLiteral("[local-rules] maintenance read failed profile=%1 error=%2")
               .arg(profileId)
               .arg(describeException(std::current_exception())));
    if (view && view->mounted()) {
      const QString failed = localizedMessage("Reading failed; please keep the full error and contact support.",
                               "localRulesReadFailed");
      // Appended rather than replaced: after a deletion the status already holds its outcome, so
      // the user sees that line first and the read failure below it.
      view->status_ = view->status_ ? *view->status_ + u'\n' + failed : failed;
    }
  }
  if (!view) co_return;
  // Reached after success and failure alike, so the view does not stay locked.
  view->busy_ = false;
  view->render();
}

// Snapshots the selection, asks, deletes, then reads again. A refusal, an exception and a
// completed deletion all meet at the end, where busy_ is cleared.
QCoro::Task<> LocalRulesMaintenanceView::deleteSelected(QPointer<LocalRulesMaintenanceView> view) {
  // The null test has to come first, since the other conditions go through the pointer.
  if (!view || view->busy_ || !view->loaded_ || !view->mounted() || view->selected_.isEmpty()) co_return;
  QList<LocalRuleSnapshot> selected;
  QStringList blocks;
  for (const LocalRuleSnapshot& rule : view->shown_) {
    if (!view->selected_.contains(rule.id)) continue;
    selected << rule;
    blocks << localizedMessage("No. {x}", "localRulesNumber", {QString::number(rule.id)}) + u'\n' + rule.value + u'\n' +
                  localRuleLinksText(rule.links, view->failure_.failure.profileId,
                                     otherLinesOf(view->shown_, view->failure_.failure.profileId));
  }
  // These copies serve the steps after the waits, when the view may no longer exist.
  const LocalRuleFailure failure = view->failure_.failure;
  const QSet<qint64> ids = view->selected_;
  std::shared_ptr<std::atomic<bool>> alive = view->alive_;
  LocalRuleMaintenance maintenance = view->maintenance_;
  // Raised before the question opens, so the selection cannot drift from the texts the user is
  // asked about.
  view->busy_ = true;
  view->setStatus(std::nullopt);
  try {
    const QString title = localizedMessage("Delete the {x} selected rules?", "localRulesDeleteTitle",
                            {QString::number(selected.size())});
    const QString text = localizedMessage("This also deletes every global, line and disabled link of these numbers, and "
                           "changes the routing rules of the lines concerned.",
                           "localRulesDeleteWarning") +
                         QStringLiteral("\n\n") + blocks.join(QStringLiteral("\n\n"));
    auto asking = showTipDialog(QPointer<QWidget>(view.data()), text, nullptr, title, true,
                                localizedMessage("Delete", "localRulesConfirmDelete"));
    const std::optional<bool> confirmed = co_await std::move(asking);
    // A dialog closed without an answer counts as a no. The view is tested again because the
    // failure may have gone out of date while the question was open.
    if (confirmed.value_or(false) && view && view->mounted()) {
      // Logged before the deletion starts, so the request is on record even if the deletion
      // throws.
      appLog(QStringLiteral("[local-rules] maintenance requested profile=%1 auth=%2 source=%3 occurrence=%4 "
                            "selected=%5")
                 .arg(failure.profileId)
                 .arg(failure.authLabel, failure.sourceLabel, failure.occurrenceLabel, idList(ids)));
      // The callback captures the shared flag and not the view, as it is called off the interface
      // thread and possibly after the view has been destroyed.
      auto deleting = maintenance.deleteSelected(selected, [alive] { return alive->load(); });
      const LocalRuleMaintenanceOutcome outcome = co_await std::move(deleting);
      if (view && view->mounted()) {
        view->status_ = maintenanceStatusText(outcome);
        // The read that follows keeps the outcome's line above the list.
        view->busy_ = false;
        // reload() replaces the list and clears the selection but leaves status_ alone.
        auto reading = reload(view);
        co_await std::move(reading);
      }
    }
  } catch (...) {
    appLog(QStringLiteral("[local-rules] maintenance confirmation failed profile=%1 error=%2")
               .arg(failure.profileId)
               .arg(describeException(std::current_exception())));
    if (view && view->mounted())
      view->status_ = localizedMessage("The check could not finish; please keep the full error and contact support.",
                        "localRulesCheckFailed");
  }
  if (!view) co_return;
  view->busy_ = false;
  view->render();
}

// Puts one rule's saved text on the clipboard and reports the result in the status line.
void LocalRulesMaintenanceView::copySavedRule(const LocalRuleSnapshot& snapshot) {
  if (busy_ || !loaded_ || !mounted()) return;
  try {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Thrown so that a missing clipboard takes the same path as any other failure: one log entry
    // and the hint to copy by hand.
    if (!clipboard) throw std::runtime_error("no clipboard");
    clipboard->setText(snapshot.value);
    if (mounted()) setStatus(localizedMessage("Saved text copied.", "localRulesSavedCopied"));
  } catch (...) {
    appLog(QStringLiteral("[local-rules] copy saved rule failed id=%1 error=%2")
               .arg(snapshot.id)
               .arg(describeException(std::current_exception())));
    if (mounted())
      setStatus(localizedMessage("Copying failed; please select the text and copy it by hand.", "localRulesCopyFailed"));
  }
}

// The builder captures both arguments by value, so it does not depend on this function's
// parameters when the dialog calls it.
QCoro::Task<> showLocalRulesMaintenance(LocalRuleMaintenance maintenance, LocalRuleFailureContext failure,
                                        QPointer<QWidget> routeContext) {
  std::function<QWidget*(DialogRoute&)> builder = [maintenance, failure](DialogRoute& route) -> QWidget* {
    auto* content = new LocalRulesMaintenanceView(maintenance, failure);
    // Leaves a margin of 120 but stays between 280 and 520: a route 1000 wide gives 520, one of
    // 500 gives 380, and one of 350 gives 280.
    content->setMinimumWidth(std::min(520, std::max(280, route.width() - 120)));
    content->setMaximumWidth(520);
    // The same idea for the height, with a margin of 200 and limits of 220 and 420: 800 gives 420,
    // 500 gives 300, 380 gives 220.
    content->setMinimumHeight(std::min(420, std::max(220, route.height() - 200)));
    auto* card = new DialogCard(localizedMessage("Check this device's added rules", "localRulesCheckTitle"), content);
    // The button may outlive the route, so the click checks the pointer before closing.
    QPointer<DialogRoute> r(&route);
    card->addAction(localizedMessage("Close", "skippedRulesClose"), [r] {
      if (r) r->close(std::nullopt);
    });
    return card;
  };
  auto showing = showAppDialogRoute(std::move(builder), routeContext);
  co_await std::move(showing);
}

}  // namespace quorvex
