#pragma once
// Adding or editing one rule of the user: the address or application, how
// it is matched and what its traffic does. The input is checked as it is
// typed; an IP address switches the match to IP; a known process name
// brings its advice.
//
//   auto answer = co_await showUserRuleDialog(page, UserRuleTarget::direct, std::nullopt, std::nullopt);
//   if (answer && isRuleDeletionMarker(*answer)) ...   // the editor's 删除
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <memory>
#include <optional>

#include "config_build/user_rule.h"
#include "profiles/user_rule_checks.h"
#include "ui_common/dialogs/dialog_route.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QHBoxLayout;
class QLayout;

namespace quorvex {

class SwitchControl;

// The answer that asks for the edited rule's deletion.
UserRule ruleDeletionMarker();
bool isRuleDeletionMarker(const UserRule& rule);

struct UserRuleDialogSpec {
  UserRuleTarget target = UserRuleTarget::direct;
  std::optional<UserRule> rule;
  std::optional<UserRuleMatch> presetMatch;
  int64_t nowMs = 0;  // the creation time of a new rule
};

class UserRuleDialogView : public DialogCard {
  Q_OBJECT
 public:
  UserRuleDialogView(DialogRoute& route, UserRuleDialogSpec spec, std::shared_ptr<std::optional<UserRule>> answer);

  QLineEdit* address() const { return address_; }
  UserRuleMatch match() const { return match_; }
  UserRuleTarget target() const { return target_; }
  std::optional<QString> error() const { return error_; }
  std::optional<QString> summary() const { return summary_; }
  std::optional<ProcessAdvice> advice() const { return advice_; }
  QPushButton* primary() const { return primary_; }
  void chooseMatch(UserRuleMatch match);
  void chooseTarget(UserRuleTarget target);
  // The primary button: closes with the rule, or shows why not.
  void save();
  void liveCheck();

 private:
  QWidget* inner() const;
  void rebuildChips();
  void refresh();

  DialogRoute& route_;
  UserRuleDialogSpec spec_;
  std::shared_ptr<std::optional<UserRule>> answer_;
  UserRuleMatch match_ = UserRuleMatch::suffix;
  UserRuleTarget target_ = UserRuleTarget::direct;
  std::optional<QString> error_;
  std::optional<QString> summary_;
  std::optional<ProcessAdvice> advice_;
  QLabel* fieldLabel_;
  QLineEdit* address_;
  QLabel* note_;
  QWidget* adviceCard_;
  QLabel* adviceTitle_;
  QLabel* adviceBody_;
  QLayout* matchRow_;
  QHBoxLayout* targetRow_;
  SwitchControl* enabled_;
  QWidget* summaryCard_;
  QLabel* summaryText_;
  QPushButton* primary_;
};

// None when cancelled or dismissed.
QCoro::Task<std::optional<UserRule>> showUserRuleDialog(QPointer<QWidget> context, UserRuleDialogSpec spec);

}  // namespace quorvex
