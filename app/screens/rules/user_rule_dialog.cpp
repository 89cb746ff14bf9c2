/*
 * Builds the dialog that adds or edits one user rule and hands the result to an awaiting caller.
 * Typing or tapping a chip leads to liveCheck(), which derives the error, summary and process
 * advice from the text and match_; refresh() then pushes that state into the widgets. Saving
 * validates once more, writes the rule into the shared answer and closes the route.
 * showUserRuleDialog() holds the same answer, so it can read the result once the route has closed.
 * A deletion travels the same way, as a marker rule.
 */
#include "screens/rules/user_rule_dialog.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QLayoutItem>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "ui_common/rows/switch_control.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/widgets/buttons.h"
#include "ui_common/widgets/chips.h"
#include "ui_common/widgets/flow_layout.h"
#include "screens/rules/rules_dialogs.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

constexpr int kDialogWidth = 420;

// Returns bare declarations without a selector, so the caller has to wrap them in a rule such as
// #ruleSummary{...}. HexArgb keeps the alpha of both colours.
QString tinted(const QColor& background, const QColor& text) {
  return QStringLiteral("background:%1;color:%2;border-radius:%3px;")
      .arg(background.name(QColor::HexArgb), text.name(QColor::HexArgb))
      .arg(radius::sm);
}

// Empties a chip row for rebuilding. A tapped chip reaches this from its own handler through
// chooseMatch() or chooseTarget(), so the widget is hidden at once but deleted later; deleting it
// directly would destroy an object whose code is still running. The layout item belongs to the
// caller after takeAt(), hence the delete.
void clearRow(QLayout* row) {
  while (QLayoutItem* item = row->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
}
}  // namespace

// The pattern stays empty, which is the second half of what isRuleDeletionMarker() tests. Callers
// have to make that test before they store an answer as a rule.
UserRule ruleDeletionMarker() {
  UserRule marker;
  marker.id = -1;
  marker.enabled = false;
  return marker;
}

// Both conditions must hold: an answer with id -1 and the pattern example.com is not a marker.
bool isRuleDeletionMarker(const UserRule& rule) { return rule.id == -1 && rule.pattern.isEmpty(); }

// The title reads spec before spec_ moves from it; that works because the base class is
// initialised ahead of the members. The body is built first, then the state is filled from the
// spec, and the signals are connected last.
UserRuleDialogView::UserRuleDialogView(DialogRoute& route, UserRuleDialogSpec spec,
                                       std::shared_ptr<std::optional<UserRule>> answer)
    : DialogCard(spec.rule ? localizedMessage(QStringLiteral("Edit rule"), QStringLiteral("rulesEditRule"))
                           : localizedMessage(QStringLiteral("Add rule"), QStringLiteral("rulesAddRule")),
                 ruleDialogScroll(route)),
      route_(route),
      spec_(std::move(spec)),
      answer_(std::move(answer)) {
  const ColorScheme& s = Theme::current().scheme();
  auto* column = new QVBoxLayout(inner());
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(space::sm);
  inner()->setFixedWidth(kDialogWidth);
  // The scroll area is wider than its fixed body by space::md, so the two widths have to change
  // together.
  static_cast<QScrollArea*>(content())->setFixedWidth(kDialogWidth + space::md);

  fieldLabel_ = plainLabel();
  address_ = new QLineEdit;
  address_->setObjectName(QStringLiteral("ruleAddress"));
  note_ = plainLabel();
  note_->setWordWrap(true);
  note_->setFont(Theme::current().font(TextRole::bodySmall));
  column->addWidget(fieldLabel_);
  column->addWidget(address_);
  column->addWidget(note_);

  adviceCard_ = new QWidget;
  adviceCard_->setObjectName(QStringLiteral("processAdvice"));
  adviceCard_->setAttribute(Qt::WA_StyledBackground);
  auto* adviceBox = new QVBoxLayout(adviceCard_);
  adviceBox->setContentsMargins(space::md, space::md, space::md, space::md);
  adviceTitle_ = plainLabel();
  QFont semi = Theme::current().font(TextRole::titleSmall);
  semi.setWeight(QFont::DemiBold);
  adviceTitle_->setFont(semi);
  adviceTitle_->setWordWrap(true);
  adviceBody_ = plainLabel();
  adviceBody_->setWordWrap(true);
  adviceBody_->setFont(Theme::current().font(TextRole::bodySmall));
  adviceBox->addWidget(adviceTitle_);
  adviceBox->addWidget(adviceBody_);
  column->addWidget(adviceCard_);

  column->addWidget(plainLabel(localizedMessage(QStringLiteral("Match"), QStringLiteral("rulesMatchCaption"))));
  auto* matchBox = new QWidget;
  matchRow_ = new FlowLayout(matchBox, space::xs, space::xs);
  column->addWidget(matchBox);
  column->addWidget(plainLabel(localizedMessage(QStringLiteral("Use"), QStringLiteral("rulesTargetCaption"))));
  targetRow_ = new QHBoxLayout;
  targetRow_->setSpacing(space::xs);
  column->addLayout(targetRow_);

  auto* enabledRow = new QHBoxLayout;
  enabledRow->addWidget(
      plainLabel(localizedMessage(QStringLiteral("Enable this rule"), QStringLiteral("rulesEnableThisRule"))), 1);
  enabled_ = new SwitchControl;
  enabled_->setCheckable(true);
  enabledRow->addWidget(enabled_);
  column->addLayout(enabledRow);

  summaryCard_ = new QWidget;
  summaryCard_->setObjectName(QStringLiteral("ruleSummary"));
  summaryCard_->setAttribute(Qt::WA_StyledBackground);
  summaryCard_->setStyleSheet(QStringLiteral("#ruleSummary{") + tinted(s.secondaryContainer, s.onSecondaryContainer) +
                              QStringLiteral("}"));
  auto* summaryBox = new QHBoxLayout(summaryCard_);
  summaryBox->setContentsMargins(space::md, space::sm, space::md, space::sm);
  summaryText_ = plainLabel();
  summaryText_->setWordWrap(true);
  summaryBox->addWidget(summaryText_);
  column->addWidget(summaryCard_);
  // The note and the summary come and go as the user types; their room is
  // kept so the buttons below never move under the pointer.
  const auto twoLines = [](QLabel* label) {
    // Reads the label's font, so it must run after setFont(). With a line spacing of 16 the label
    // keeps at least 32 pixels, whether it shows one line or two.
    label->setMinimumHeight(2 * QFontMetrics(label->font()).lineSpacing());
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  };
  twoLines(note_);
  twoLines(summaryText_);
  // A hidden widget normally gives up its place in the layout; this policy keeps the summary's
  // place while there is nothing to summarise.
  QSizePolicy kept = summaryCard_->sizePolicy();
  kept.setRetainSizeWhenHidden(true);
  summaryCard_->setSizePolicy(kept);

  // Editing starts from the stored rule and gets a Delete button. The match taken here may still
  // be switched to IP by the liveCheck() at the end of the constructor.
  if (spec_.rule) {
    address_->setText(spec_.rule->pattern);
    match_ = spec_.rule->match;
    target_ = spec_.rule->target;
    enabled_->setChecked(spec_.rule->enabled);
    QPushButton* remove = makeButton(ButtonKind::text, localizedMessage(QStringLiteral("Delete"), QStringLiteral("rulesDelete")),
                                     QStringLiteral("deleteRule"), [this] {
                                       *answer_ = ruleDeletionMarker();
                                       // The answer is written before the route closes, because
                                       // the waiting coroutine reads it after the close.
                                       route_.close(QVariant(true));
                                     });
    remove->setStyleSheet(QStringLiteral("color:%1;").arg(s.error.name()));
    actions()->addWidget(remove);
    actions()->addStretch(1);
  } else {
    // Without a preset a new rule starts as a suffix match, and it starts enabled.
    match_ = spec_.presetMatch.value_or(UserRuleMatch::suffix);
    target_ = spec_.target;
    enabled_->setChecked(true);
  }
  addAction(localizedMessage(QStringLiteral("Cancel"), QStringLiteral("cancel")), [this] { route_.close(std::nullopt); });
  primary_ = filledButton(spec_.rule ? localizedMessage(QStringLiteral("Save"), QStringLiteral("rulesSave"))
                                     : localizedMessage(QStringLiteral("Add"), QStringLiteral("rulesAdd")),
                          QStringLiteral("saveRule"), [this] { save(); });
  actions()->addWidget(primary_);
  // Connected after the setText() above, so filling in the stored pattern doesn't run liveCheck()
  // while primary_ is still unset.
  connect(address_, &QLineEdit::textChanged, this, [this] { liveCheck(); });
  connect(address_, &QLineEdit::returnPressed, this, [this] { save(); });
  // Gives the note, chips, summary and primary button their first state; refresh() touches all of
  // these widgets, so they must exist by now.
  liveCheck();
}

void UserRuleDialogView::chooseMatch(UserRuleMatch match) {
  match_ = match;
  liveCheck();
}

void UserRuleDialogView::chooseTarget(UserRuleTarget target) {
  target_ = target;
  liveCheck();
}

// Recomputes error_, summary_ and advice_ from the current text and match, then redraws. Call it
// after any change to the text, match_ or target_, as the summary depends on all three.
void UserRuleDialogView::liveCheck() {
  const QString text = address_->text();
  // A blank field shows no error while typing; refresh() keeps the primary button disabled by
  // testing the text itself.
  if (text.trimmed().isEmpty()) {
    error_.reset();
    summary_.reset();
    advice_.reset();
  } else {
    // Input recognised as an IP range turns suffix or exact into ipcidr, so tapping suffix over
    // such text lands on ipcidr again. Keyword and process are left alone, since their text may
    // look like an address and still be meant literally.
    if (match_ != UserRuleMatch::keyword && match_ != UserRuleMatch::process &&
        guessRuleInputKind(text) == UserRuleMatch::ipcidr && match_ != UserRuleMatch::ipcidr)
      match_ = UserRuleMatch::ipcidr;
    const RuleInputCheck check = validateRuleInput(text, match_);
    advice_ = match_ == UserRuleMatch::process ? lookupProcessAdvice(text) : std::nullopt;
    // A failed check without a message still sets error_, to an empty text, so the primary button
    // stays disabled.
    error_ = check.ok ? std::nullopt : std::optional(check.error.value_or(QString()));
    summary_ = check.ok ? std::optional(describeUserRule(check.value, match_, target_)) : std::nullopt;
  }
  refresh();
}

// Runs on every refresh, so the selected chip follows match_ even when liveCheck() switched it
// rather than a tap.
void UserRuleDialogView::rebuildChips() {
  clearRow(matchRow_);
  for (UserRuleMatch m : {UserRuleMatch::suffix, UserRuleMatch::exact, UserRuleMatch::keyword,
                          UserRuleMatch::ipcidr, UserRuleMatch::process})
    matchRow_->addWidget(new OptionChip(ruleMatchLabel(m), m == match_, [this, m] { chooseMatch(m); }));
  clearRow(targetRow_);
  for (UserRuleTarget t : {UserRuleTarget::direct, UserRuleTarget::proxy, UserRuleTarget::reject})
    targetRow_->addWidget(new OptionChip(ruleTargetLabel(t), t == target_, [this, t] { chooseTarget(t); }), 1);
}

// Copies the state into the widgets and decides nothing about the rule itself. The label,
// placeholder and neutral note depend on whether a process or an address is being matched.
void UserRuleDialogView::refresh() {
  const bool process = match_ == UserRuleMatch::process;
  const ColorScheme& s = Theme::current().scheme();
  fieldLabel_->setText(process ? localizedMessage(QStringLiteral("Application / process name"),
                                                  QStringLiteral("rulesFieldProcess"))
                               : localizedMessage(QStringLiteral("Address / domain / IP"),
                                                  QStringLiteral("rulesFieldAddress")));
  address_->setPlaceholderText(
      process ? localizedMessage(QStringLiteral("For example feishu, wechat (the executable's name)"),
                                 QStringLiteral("rulesFieldProcessHint"))
              : localizedMessage(QStringLiteral("For example example.com, *.example.com, 10.0.0.0/8"),
                                 QStringLiteral("rulesFieldAddressHint")));
  if (error_) {
    note_->setText(*error_);
    note_->setStyleSheet(QStringLiteral("color:%1;").arg(s.error.name()));
  } else {
    note_->setText(process ? localizedMessage(QStringLiteral("Enter the executable's name"),
                                              QStringLiteral("rulesFieldProcessNote"))
                           : localizedMessage(QStringLiteral("You can paste https://… too; it is recognised"),
                                              QStringLiteral("rulesFieldAddressNote")));
    note_->setStyleSheet(QStringLiteral("color:%1;").arg(s.onSurfaceVariant.name()));
  }
  adviceCard_->setVisible(advice_.has_value());
  if (advice_) {
    const StatusColors& status = Theme::current().status();
    const StatusColor& tone = advice_->severity == ProcessAdviceSeverity::warning ? status.warning
                              : advice_->severity == ProcessAdviceSeverity::advice ? status.info
                                                                                   : status.success;
    // The id selector keeps the background and radius on the card, while the QLabel rule gives the
    // title and body the matching text colour.
    adviceCard_->setStyleSheet(QStringLiteral("#processAdvice{") + tinted(tone.container, tone.onContainer) +
                               QStringLiteral("} QLabel{color:%1;}").arg(tone.onContainer.name()));
    adviceTitle_->setText(advice_->title);
    adviceBody_->setText(advice_->body);
  }
  summaryCard_->setVisible(summary_.has_value());
  if (summary_) summaryText_->setText(*summary_);
  // The text is tested as well as error_, because a blank field has no error after liveCheck().
  primary_->setEnabled(!error_ && !address_->text().trimmed().isEmpty());
  rebuildChips();
}

// Validates again because the return key gets here even while the primary button is disabled. On
// failure the dialog stays open and shows the reason until the next liveCheck().
void UserRuleDialogView::save() {
  const RuleInputCheck check = validateRuleInput(address_->text(), match_);
  if (!check.ok) {
    error_ = check.error.value_or(QString());
    refresh();
    return;
  }
  UserRule rule;
  // An edit carries over id, order and creation time, so the result still identifies the stored
  // rule. A new rule takes its creation time from the spec and leaves id and order at their
  // defaults.
  if (spec_.rule) {
    rule.id = spec_.rule->id;
    rule.order = spec_.rule->order;
    rule.createdAt = spec_.rule->createdAt;
  } else {
    rule.createdAt = spec_.nowMs;
  }
  // Stores the value returned by the validation, the same one the summary describes, and not the
  // raw text of the field.
  rule.pattern = check.value;
  rule.match = match_;
  rule.target = target_;
  rule.enabled = enabled_->isChecked();
  *answer_ = rule;
  route_.close(QVariant(true));
}

// The answer is shared by this coroutine and the view, so it outlives the view. Closing without a
// value, as Cancel does, gives none; otherwise the result is the saved rule or the deletion
// marker.
QCoro::Task<std::optional<UserRule>> showUserRuleDialog(QPointer<QWidget> context, UserRuleDialogSpec spec) {
  auto answer = std::make_shared<std::optional<UserRule>>();
  auto shown = showAppDialogRoute(
      [spec, answer](DialogRoute& route) { return new UserRuleDialogView(route, spec, answer); }, context);
  const std::optional<QVariant> closed = co_await std::move(shown);
  if (!closed) co_return std::nullopt;
  co_return *answer;
}

// The cast relies on content() being the scroll area that the constructor passed to DialogCard,
// with its body widget already set.
QWidget* UserRuleDialogView::inner() const { return static_cast<QScrollArea*>(content())->widget(); }

}  // namespace quorvex
