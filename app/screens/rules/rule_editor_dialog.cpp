/*
 * Shows a dialog for one raw rule line and returns the result through a coroutine. showRuleEditor
 * opens a route holding a LocalRuleDialogHost, which contains one RuleEditorView and swaps in a
 * fresh one when the stored rule changes. Host, views and coroutine share one optional answer:
 * confirm() fills it before closing the route, and the other ways out leave it empty. A line that
 * parseLocalRuleForEdit refuses gets a view without input widgets, so code reading those must
 * check readOnly_ first.
 */
#include "screens/rules/rule_editor_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QLineEdit>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "secure_storage/time_ordered_id.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/widgets/buttons.h"
#include "screens/rules/rules_dialogs.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

const QStringList kCommonTargets = {QStringLiteral("DIRECT"), QStringLiteral("MATCH"), QStringLiteral("REJECT")};
constexpr int kEditorWidth = 420;
}  // namespace

// The stored line is parsed before any input is built, because the result picks the form:
// read-only text with Copy and Close, or the full editor. In the read-only form type_, payload_,
// target_ and the check boxes stay null.
RuleEditorView::RuleEditorView(DialogRoute& route, std::optional<Rule> rule, std::shared_ptr<std::optional<Rule>> answer)
    : DialogCard(rule ? localizedMessage("Edit rule", "rulesEditRule") : localizedMessage("Add rule", "rulesAddRule"), ruleDialogScroll(route)),
      route_(route),
      rule_(std::move(rule)),
      answer_(std::move(answer)) {
  inner()->setFixedWidth(kEditorWidth);
  static_cast<QScrollArea*>(content())->setFixedWidth(kEditorWidth + space::md);
  auto* column = new QVBoxLayout(inner());
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(space::sm);
  const ColorScheme& s = Theme::current().scheme();
  RuleEditorModel model;
  if (rule_) {
    const auto parsed = parseLocalRuleForEdit(rule_->value);
    if (std::holds_alternative<RuleEditIssue>(parsed)) {
      readOnly_ = std::get<RuleEditIssue>(parsed).message;
    } else {
      model = std::get<RuleEditorModel>(parsed);
      start_ = model;
    }
  }
  message_ = plainLabel();
  message_->setWordWrap(true);
  message_->setStyleSheet(QStringLiteral("color:%1;").arg(s.error.name()));
  if (readOnly_) {
    auto* text = plainLabel(rule_->value);
    text->setObjectName(QStringLiteral("ruleText"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono(QString::fromLatin1(kMonoFontFamily));
    mono.setPixelSize(static_cast<int>(Theme::current().fontPixelSize(TextRole::bodyMedium)));
    text->setFont(mono);
    column->addWidget(text);
    message_->setText(*readOnly_);
    column->addWidget(message_);
    const QString value = rule_->value;
    addAction(localizedMessage("Copy", "rulesCopy"), [value] { QApplication::clipboard()->setText(value); });
    addAction(localizedMessage("Close", "rulesClose"), [this] { route_.close(std::nullopt); });
    return;
  }
  column->addWidget(plainLabel(localizedMessage("Rule type", "rulesEditType")));
  type_ = new QComboBox;
  type_->setObjectName(QStringLiteral("ruleType"));
  type_->addItems(editableRuleTypes());
  type_->setCurrentText(model.type);
  column->addWidget(type_);
  column->addWidget(plainLabel(localizedMessage("Content", "rulesEditContent")));
  payload_ = new QLineEdit(model.payload);
  payload_->setObjectName(QStringLiteral("rulePayload"));
  column->addWidget(payload_);
  column->addWidget(plainLabel(localizedMessage("Target", "rulesEditTarget")));
  auto* targets = new QHBoxLayout;
  // A stored target outside the common ones gets a fourth button, so the user can return to it
  // after trying another. For “DOMAIN,example.com,HK” the options are DIRECT, MATCH, REJECT and
  // HK.
  QStringList options = kCommonTargets;
  if (start_ && !options.contains(start_->target)) options << start_->target;
  for (const QString& option : options) {
    const QString label = option == QLatin1String("DIRECT")   ? localizedMessage("Direct", "rulesEditDirect")
                          : option == QLatin1String("MATCH")  ? localizedMessage("Proxy", "rulesEditProxy")
                          : option == QLatin1String("REJECT") ? localizedMessage("Block", "rulesTargetReject")
                                                              : localizedMessage("Keep target “{x}”", "rulesEditKeepTarget", {option});
    // target_ is still null here; the handler reads it at click time, when the field exists.
    targets->addWidget(makeButton(ButtonKind::outlined, label, QStringLiteral("target_") + option,
                                  [this, option] { target_->setText(option); }));
  }
  targets->addStretch(1);
  column->addLayout(targets);
  target_ = new QLineEdit(model.target);
  target_->setObjectName(QStringLiteral("ruleTarget"));
  column->addWidget(target_);
  auto* flags = new QHBoxLayout;
  src_ = new QCheckBox(QStringLiteral("src"));
  src_->setChecked(model.src);
  noResolve_ = new QCheckBox(QStringLiteral("no-resolve"));
  noResolve_->setChecked(model.noResolve);
  flags->addWidget(src_);
  flags->addWidget(noResolve_);
  flags->addStretch(1);
  column->addLayout(flags);
  acknowledge_ = new QCheckBox(localizedMessage("This target exists only in profiles that have a proxy or group of that name",
                                   "rulesEditAcknowledge"));
  column->addWidget(acknowledge_);
  column->addWidget(message_);
  addAction(localizedMessage("Cancel", "cancel"), [this] { route_.close(std::nullopt); });
  actions()->addWidget(filledButton(localizedMessage("Save", "rulesSave"), QStringLiteral("saveRule"), [this] { confirm(); }));
  // Connected only now, when the widgets refresh() touches exist. The values set above raised no
  // refresh, so the call below sets the first visibility.
  connect(type_, &QComboBox::currentTextChanged, this, [this] { refresh(); });
  connect(target_, &QLineEdit::textChanged, this, [this] { refresh(); });
  refresh();
}

QString RuleEditorView::validation() const { return message_->text(); }

// Needs the editable form, as it reads the input widgets unchecked. A hidden flag box keeps its
// tick: going from IP-CIDR with no-resolve to DOMAIN yields false, and going back yields true
// again.
RuleEditorModel RuleEditorView::current() const {
  RuleEditorModel m;
  m.type = type_->currentText();
  m.payload = payload_->text();
  m.target = target_->text();
  // The flags count only where the type takes them.
  m.src = isParamRuleType(m.type) && src_->isChecked();
  m.noResolve = isParamRuleType(m.type) && noResolve_->isChecked();
  return m;
}

// True for a target that is neither common nor the one the line came with; case matters. Starting
// from HK, HK and DIRECT need no tick but US does. In a new rule HK needs one as well.
bool RuleEditorView::needsTargetAcknowledgement() const {
  const QString t = target_->text();
  if (kCommonTargets.contains(t)) return false;
  return !start_ || t != start_->target;
}

void RuleEditorView::refresh() {
  const bool params = isParamRuleType(type_->currentText());
  src_->setVisible(params);
  noResolve_->setVisible(params);
  acknowledge_->setVisible(needsTargetAcknowledgement());
}

void RuleEditorView::confirm() {
  // Must come first: current() would dereference null widgets in the read-only form.
  if (readOnly_) {
    route_.close(std::nullopt);
    return;
  }
  const RuleEditorModel m = current();
  if (start_ && m == *start_) {
    route_.close(std::nullopt);
    return;
  }
  if (needsTargetAcknowledgement() && !acknowledge_->isChecked()) {
    message_->setText(localizedMessage("Confirm that this target applies only to profiles with a target of that name.",
                          "rulesEditConfirmTarget"));
    return;
  }
  const auto built = buildRuleLineFromEditor(m);
  if (std::holds_alternative<RuleEditIssue>(built)) {
    message_->setText(std::get<RuleEditIssue>(built).message);
    return;
  }
  const QString line = std::get<QString>(built);
  // Catches edits that vanish in the build: a space added after example.com makes the model differ
  // from start_, yet the trimmed content gives the stored line again.
  if (rule_ && line == rule_->value) {
    route_.close(std::nullopt);
    return;
  }
  *answer_ = rule_ ? Rule{rule_->id, line, rule_->order} : Rule{nextTimeOrderedId(), line, std::nullopt};
  // The value only marks the close as a save; the rule itself travels in *answer_, which must be
  // written before this call.
  route_.close(QVariant(true));
}

LocalRuleDialogHost::LocalRuleDialogHost(DialogRoute& route, std::optional<Rule> rule,
                                         std::shared_ptr<std::optional<Rule>> answer)
    : route_(route), rule_(std::move(rule)), answer_(std::move(answer)) {
  setObjectName(QStringLiteral("localRuleDialogHost"));
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  editor_ = new RuleEditorView(route_, rule_, answer_);
  box->addWidget(editor_);
}

// Compares with the rule last handed in, not with what the user has typed, so a repeat costs no
// edits. A different rule discards them: the new view parses it afresh, may come out read-only,
// and writes to the same answer_.
void LocalRuleDialogHost::setRule(std::optional<Rule> rule) {
  if (rule == rule_) return;
  rule_ = std::move(rule);
  auto* next = new RuleEditorView(route_, rule_, answer_);
  layout()->replaceWidget(editor_, next);
  editor_->deleteLater();
  editor_ = next;
}

QCoro::Task<std::optional<Rule>> showRuleEditor(QPointer<QWidget> context, std::optional<Rule> rule,
                                                RuleFollower follow) {
  auto answer = std::make_shared<std::optional<Rule>>();
  // The subscription is made inside the builder below, so this outer pointer gives it a place to
  // live; the coroutine's frame keeps it across the await.
  auto following = std::make_shared<std::shared_ptr<void>>();
  auto shown = showAppDialogRoute(
      [rule, answer, follow, following](DialogRoute& route) {
        auto* host = new LocalRuleDialogHost(route, rule, answer);
        // The subscription can outlast the host, so a late change must find a null guard and not a
        // deleted widget.
        QPointer<LocalRuleDialogHost> guard(host);
        if (follow)
          *following = follow([guard](Rule changed) {
            if (guard) guard->setRule(std::move(changed));
          });
        return host;
      },
      context);
  const std::optional<QVariant> closed = co_await std::move(shown);
  if (!closed) co_return std::nullopt;
  co_return *answer;
}

// The casts here and in the constructor hold only while the card's content is the scroll area from
// ruleDialogScroll.
QWidget* RuleEditorView::inner() const { return static_cast<QScrollArea*>(content())->widget(); }

}  // namespace quorvex
