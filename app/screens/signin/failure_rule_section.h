#pragma once
// The local-rule section of the core start failure page, shown when the core
// refused a rule this machine added: pause all custom rules, check the
// machine's added rules, contact support, or see and copy the full error.
// Every action first checks that the page still shows the failure it was
// pressed for, and that account and line have not moved since.
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "screens/signin/local_rules_maintenance_view.h"

class QLabel;
class QPushButton;

namespace quorvex {

// One refused configuration as the failure page shows it.
struct LocalRuleFailureEntry {
  quint64 generation = 0;
  LocalRuleFailure failure;
  QString fullError;
  bool operator==(const LocalRuleFailureEntry&) const = default;
};

struct FailureRuleSectionPorts {
  // The failure state still has this entry, with its generation, as the current one.
  std::function<bool(const LocalRuleFailureEntry&)> isCurrentEntry = [](const LocalRuleFailureEntry&) {
    return true;
  };
  // The failure the page was opened for is still the current failure.
  std::function<bool()> failureStillValid = [] { return true; };
  std::function<std::optional<qint64>()> currentProfileId = [] { return std::optional<qint64>(); };
  // Pauses every custom rule until the next start; true when it was saved.
  std::function<QCoro::Task<bool>(std::function<bool()> isCurrent)> pauseCustomRules =
      [](std::function<bool()>) -> QCoro::Task<bool> { co_return false; };
  // Opens the customer-service chat; true when it opened.
  std::function<QCoro::Task<bool>()> openSupport = []() -> QCoro::Task<bool> { co_return false; };
  std::function<QCoro::Task<>(LocalRuleFailureContext, QPointer<QWidget>)> openMaintenance =
      [](LocalRuleFailureContext failure, QPointer<QWidget> context) {
        return showLocalRulesMaintenance(std::move(failure), context);
      };
};

class FailureRuleSection : public QWidget {
  Q_OBJECT
 public:
  FailureRuleSection(LocalRuleFailureEntry entry, FailureRuleSectionPorts ports, QWidget* parent = nullptr);

  // The page moved on to another failure.
  void setEntry(LocalRuleFailureEntry entry);
  const LocalRuleFailureEntry& entry() const { return entry_; }
  bool busy() const { return busy_; }
  QString statusText() const;

  // pause: "暂停全部自定义规则"; otherwise the check of the added rules.
  static QCoro::Task<> runMaintenance(QPointer<FailureRuleSection> section, bool pause);
  static QCoro::Task<> openSupport(QPointer<FailureRuleSection> section);
  // The dialog "完整配置错误" with its copy button.
  static QCoro::Task<> showFullError(QPointer<FailureRuleSection> section);
  // The copy button of that dialog; the dialog's status line is `status`.
  void copyErrorDetails(QLabel* status);

 signals:
  void changed();

 private:
  std::function<bool()> currencyCheck(const LocalRuleFailureEntry& entry) const;
  void setBusy(bool busy);
  void tell(const QString& text);

  LocalRuleFailureEntry entry_;
  FailureRuleSectionPorts ports_;
  bool busy_ = false;
  QLabel* status_ = nullptr;
  QList<QPushButton*> buttons_;
};

}  // namespace quorvex
