#pragma once
// Editing one raw rule line of the added or global rules: type, content,
// target (a common one, the line's own, or typed) and the src/no-resolve
// flags. A stored line the editor cannot write back unchanged is shown
// read-only, to view or copy.
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "models/profile.h"
#include "screens/rules/rule_editor_model.h"
#include "ui_common/dialogs/dialog_route.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace quorvex {

class RuleEditorView : public DialogCard {
  Q_OBJECT
 public:
  RuleEditorView(DialogRoute& route, std::optional<Rule> rule, std::shared_ptr<std::optional<Rule>> answer);
  bool readOnly() const { return readOnly_.has_value(); }
  std::optional<QString> readOnlyMessage() const { return readOnly_; }
  QComboBox* typeBox() const { return type_; }
  QLineEdit* payload() const { return payload_; }
  QLineEdit* target() const { return target_; }
  QCheckBox* src() const { return src_; }
  QCheckBox* noResolve() const { return noResolve_; }
  QCheckBox* acknowledge() const { return acknowledge_; }
  QString validation() const;
  RuleEditorModel current() const;
  bool needsTargetAcknowledgement() const;
  void confirm();

 private:
  QWidget* inner() const;
  void refresh();
  DialogRoute& route_;
  std::optional<Rule> rule_;
  std::shared_ptr<std::optional<Rule>> answer_;
  std::optional<QString> readOnly_;
  std::optional<RuleEditorModel> start_;
  QComboBox* type_ = nullptr;
  QLineEdit* payload_ = nullptr;
  QLineEdit* target_ = nullptr;
  QCheckBox* src_ = nullptr;
  QCheckBox* noResolve_ = nullptr;
  QCheckBox* acknowledge_ = nullptr;
  QLabel* message_ = nullptr;
};

// The editor for one rule (none: a new rule), as the dialog shows it. Given
// the same rule again it keeps the user's unsaved edits; given another one
// (the stored line changed meanwhile) it starts over from that rule.
class LocalRuleDialogHost : public QWidget {
  Q_OBJECT
 public:
  LocalRuleDialogHost(DialogRoute& route, std::optional<Rule> rule, std::shared_ptr<std::optional<Rule>> answer);
  void setRule(std::optional<Rule> rule);
  RuleEditorView* editor() const { return editor_; }

 private:
  DialogRoute& route_;
  std::optional<Rule> rule_;
  std::shared_ptr<std::optional<Rule>> answer_;
  RuleEditorView* editor_ = nullptr;
};

// Hands the dialog each newer stored form of its rule; the answer holds the
// subscription for as long as the dialog is open.
using RuleFollower = std::function<std::shared_ptr<void>(std::function<void(Rule)> changed)>;

// The edited or new rule; none when cancelled, unchanged or read-only.
QCoro::Task<std::optional<Rule>> showRuleEditor(QPointer<QWidget> context, std::optional<Rule> rule,
                                                RuleFollower follow = {});

}  // namespace quorvex
