#pragma once
// The check of this machine's local rules, opened from the core start
// failure page when the core refused a rule this machine added: it lists the
// rules linked globally or to the failing profile and deletes the ones the
// user picks, in one checked transaction. Every step asks again whether the
// view is still open for the same failure; a step that finds it gone leaves
// the view alone.
#include <qcoro/qcorotask.h>

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "profiles/local_rule_maintenance.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quorvex {

// A configuration the core refused because of a rule this device added.
struct LocalRuleFailure {
  qint64 profileId = 0;
  QString authLabel;
  QString sourceLabel;
  QString occurrenceLabel;
  // The failing rule as it was saved, and its row id when known.
  QString savedRuleText;
  std::optional<qint64> failingRuleId;
  // The rule line actually sent to the core, when known.
  QString sentRuleText;
  bool operator==(const LocalRuleFailure&) const = default;
};

// The failure the check was opened for.
struct LocalRuleFailureContext {
  LocalRuleFailure failure;
  // Whether the failure page still shows this failure (interface thread).
  std::function<bool()> isCurrent;
};

// One rule's links: "全局规则", "当前线路（停用）" for the failed line, or
// "其它线路 <k>（…）" with k the line's place among `otherLines` (the other
// lines the listed rules name, ascending), joined by "；".
QString localRuleLinksText(const QList<LocalRuleLinkSnapshot>& links, qint64 failedProfileId,
                           const QList<qint64>& otherLines);
// The lines other than the failed one that the rules' links name, ascending.
QList<qint64> otherLinesOf(const QList<LocalRuleSnapshot>& rules, qint64 failedProfileId);

class LocalRulesMaintenanceView : public QWidget {
  Q_OBJECT
 public:
  LocalRulesMaintenanceView(LocalRuleMaintenance maintenance, LocalRuleFailureContext failure,
                            QWidget* parent = nullptr);
  ~LocalRulesMaintenanceView() override;

  // Reads the rules again (clears the selection).
  static QCoro::Task<> reload(QPointer<LocalRulesMaintenanceView> view);
  // "删除选中的规则": asks, then deletes the selection and reads again.
  static QCoro::Task<> deleteSelected(QPointer<LocalRulesMaintenanceView> view);
  // "复制保存原文" of one card.
  void copySavedRule(const LocalRuleSnapshot& snapshot);
  void setSelected(qint64 id, bool selected);

  bool busy() const { return busy_; }
  bool loaded() const { return loaded_; }
  const QList<LocalRuleSnapshot>& shownRules() const { return shown_; }
  const QSet<qint64>& selection() const { return selected_; }
  const std::optional<QString>& statusMessage() const { return status_; }
  QPushButton* deleteButton() const { return deleteButton_; }

 signals:
  void changed();

 private:
  // Open, and still for the failure the page shows.
  bool mounted() const;
  void setStatus(std::optional<QString> text);
  void render();

  LocalRuleMaintenance maintenance_;
  LocalRuleFailureContext failure_;
  // Read by the database worker between the steps of a deletion.
  std::shared_ptr<std::atomic<bool>> alive_;
  bool busy_ = false;
  bool loaded_ = false;
  QList<LocalRuleSnapshot> shown_;
  QSet<qint64> selected_;
  std::optional<QString> status_;
  // The failing rule is still stored with the text it failed with.
  bool failingRuleShown() const;
  QLabel* statusLabel_ = nullptr;
  QWidget* header_ = nullptr;
  QVBoxLayout* headerLayout_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* listLayout_ = nullptr;
  QPushButton* deleteButton_ = nullptr;
};

// Opens the check as a dialog titled "检查本机附加规则" and reads the rules;
// returns when the dialog closes.
// The maintenance over the client's database is the caller's to hand in.
QCoro::Task<> showLocalRulesMaintenance(LocalRuleMaintenance maintenance, LocalRuleFailureContext failure,
                                        QPointer<QWidget> routeContext = nullptr);

}  // namespace quorvex
