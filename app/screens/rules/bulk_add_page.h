#pragma once
// Many addresses at once, one per line; a leading + sends a line through
// the proxy, - direct and ! blocks it, otherwise the default chosen here
// applies. "下一步" parses the text once and hands the lines back.
#include <QPlainTextEdit>
#include <functional>

#include "profiles/user_rule_checks.h"
#include "ui_common/page/page_scaffold.h"

class QHBoxLayout;
class QPushButton;

namespace quorvex {

class BulkAddRulesPage : public PageScaffold {
  Q_OBJECT
 public:
  BulkAddRulesPage(UserRuleTarget defaultTarget, std::function<void(ParsedRuleText)> onNext,
                   QWidget* parent = nullptr);
  QPlainTextEdit* editor() const { return editor_; }
  UserRuleTarget defaultTarget() const { return target_; }
  void chooseTarget(UserRuleTarget target);
  QPushButton* nextButton() const { return next_; }
  // Parses once, hands the result on and leaves; later presses do nothing.
  void submit();

 private:
  void rebuildChips();
  UserRuleTarget target_;
  std::function<void(ParsedRuleText)> onNext_;
  bool busy_ = false;
  QHBoxLayout* chips_;
  QPlainTextEdit* editor_;
  QPushButton* next_;
};

}  // namespace quorvex
