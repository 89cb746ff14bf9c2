/*
 * Builds a page with an intro, a row of target chips and a text box, and turns the typed text into
 * parsed rules when the next button is pressed. The chosen target lives in one field: the chips
 * show it, a press on one replaces it and draws the row again, and submitting hands it to the
 * parser as the fallback. Nothing is stored here; the parsed lines go to the callback given at
 * construction.
 */
#include "screens/rules/bulk_add_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "shell/navigation/page_navigator.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/widgets/buttons.h"
#include "ui_common/widgets/chips.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

BulkAddRulesPage::BulkAddRulesPage(UserRuleTarget defaultTarget, std::function<void(ParsedRuleText)> onNext,
                                   QWidget* parent)
    : PageScaffold(localizedMessage(QStringLiteral("Add in bulk"), QStringLiteral("rulesBulkAdd")), new QWidget,
                   parent),
      target_(defaultTarget),
      onNext_(std::move(onNext)) {
  setObjectName(QStringLiteral("bulkAddRulesPage"));
  setSearchEnabled(false);
  setShowBack(true);
  next_ = textButton(localizedMessage(QStringLiteral("Next"), QStringLiteral("rulesNext")), QStringLiteral("bulkNext"),
                     [this] { submit(); });
  setActions({next_});
  const ColorScheme& s = Theme::current().scheme();
  auto* column = new QVBoxLayout(body());
  column->setContentsMargins(space::lg, space::md, space::lg, space::lg);
  column->setSpacing(space::md);
  auto* intro = plainLabel(localizedMessage(
      QStringLiteral("One address per line: domains, *.domains, IPs and IP/ranges.\nStart a line with + to use "
                     "the proxy, - to go direct, ! to block; without a mark the default below applies."),
      QStringLiteral("rulesBulkIntro")));
  intro->setWordWrap(true);
  intro->setStyleSheet(QStringLiteral("color:%1;").arg(s.onSurfaceVariant.name()));
  column->addWidget(intro);
  chips_ = new QHBoxLayout;
  chips_->setSpacing(space::xs);
  column->addLayout(chips_);
  editor_ = new QPlainTextEdit;
  editor_->setObjectName(QStringLiteral("bulkRulesText"));
  QFont mono(QString::fromLatin1(kMonoFontFamily));
  mono.setPixelSize(static_cast<int>(Theme::current().scaledSize(13)));
  editor_->setFont(mono);
  editor_->setPlaceholderText(QStringLiteral("example.com\n*.corp.example.com\n10.8.0.0/16"));
  column->addWidget(editor_, 1);
  rebuildChips();
}

void BulkAddRulesPage::chooseTarget(UserRuleTarget target) {
  target_ = target;
  rebuildChips();
}

// Empties the row and fills it again, as a chip gets its selected state when it is created. A
// press on a chip leads here, so the old chips are hidden at once but deleted later from the event
// loop, not while one may still be handling that press.
void BulkAddRulesPage::rebuildChips() {
  while (QLayoutItem* item = chips_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    // takeAt() gives up the layout item but not the widget in it, so the two are freed separately.
    delete item;
  }
  chips_->addWidget(plainLabel(localizedMessage(QStringLiteral("Default use:"), QStringLiteral("rulesBulkDefault"))));
  for (UserRuleTarget t : {UserRuleTarget::direct, UserRuleTarget::proxy, UserRuleTarget::reject})
    chips_->addWidget(new OptionChip(ruleTargetLabel(t), t == target_, [this, t] { chooseTarget(t); }));
  chips_->addStretch(1);
}

void BulkAddRulesPage::submit() {
  if (busy_) return;
  busy_ = true;
  next_->setEnabled(false);
  ParsedRuleText parsed = parseBulkRules(editor_->toPlainText(), target_);
  // The page may be destroyed once it is popped, so the callback and the parsed text are locals by
  // then and nothing after the pop reads a member.
  auto onNext = onNext_;
  // Leave first, so what the opener shows lands on its own page.
  if (PageNavigator* navigator = PageNavigator::of(this)) navigator->pop();
  if (onNext) onNext(std::move(parsed));
}

}  // namespace quorvex
