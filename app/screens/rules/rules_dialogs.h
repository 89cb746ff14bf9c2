#pragma once
// The custom rules page's dialogs beyond the rule editor: the wizard of the
// block section, the review of risky lines of a bulk add, the preview of
// the generated core rules and the examples.
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

#include "profiles/user_rule_checks.h"

class QWidget;

class QScrollArea;

namespace quorvex {

class DialogRoute;

// The rule dialogs' body: it scrolls once the window is too low for it.
QScrollArea* ruleDialogScroll(DialogRoute& route);

enum class RuleWizardChoice { blockApp, blockWebsite, bulkBlocklist };
QCoro::Task<std::optional<RuleWizardChoice>> showRuleWizard(QPointer<QWidget> context);

// true keeps every line, false drops the risky ones, none: dismissed.
QCoro::Task<std::optional<bool>> showRiskyBatchDialog(QPointer<QWidget> context,
                                                      std::vector<std::pair<ParsedRuleLine, QString>> risky);
QCoro::Task<> showRulePreviewDialog(QPointer<QWidget> context, QStringList lines);
QCoro::Task<> showRuleExamplesDialog(QPointer<QWidget> context);

}  // namespace quorvex
