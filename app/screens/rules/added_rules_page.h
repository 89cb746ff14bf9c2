#pragma once
// The user's own raw rule lines: the global ones (advanced settings) and a
// profile's, each a list that can be added to, edited, selected, deleted
// and reordered by dragging; the profile's page leads to the switches of
// the global rules for that profile.
#include <QAbstractListModel>
#include <QListView>
#include <QSet>
#include <functional>
#include <memory>

#include "profiles/rule_list_store.h"
#include "state/state_holder.h"
#include "ui_common/page/page_scaffold.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace quorvex {

// One row per rule: its text, a selection box, and a drag to reorder.
class RuleLinesView : public QListView {
  Q_OBJECT
 public:
  explicit RuleLinesView(QWidget* parent = nullptr);
  void setRules(QList<Rule> rules, QSet<qint64> selected);
  const QList<Rule>& rules() const { return rules_; }
  std::function<void(Rule)> onEdit;
  std::function<void(qint64)> onToggle;
  std::function<void(int, int)> onMove;
  QRect checkRect(int row) const;
  void tapAt(QPoint pos);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  class Model;
  Model* model_;
  QList<Rule> rules_;
  int pressRow_ = -1;
  QPoint pressPos_;
  bool dragging_ = false;
};

class AddedRulesPage : public PageScaffold {
  Q_OBJECT
 public:
  // `openGlobalSwitches` set: the profile's page with its card to them.
  AddedRulesPage(std::shared_ptr<RuleListStore> store, std::function<void()> openGlobalSwitches = {},
                 QWidget* parent = nullptr);
  const QSet<qint64>& selection() const { return selected_; }
  RuleLinesView* list() const { return list_; }
  RuleListStore& store() { return *store_; }
  void toggleSelection(qint64 id);
  void toggleSelectAll();
  // Back clears a selection first; answers true when it did.
  bool clearSelectionOnBack();
  QCoro::Task<> add();
  QCoro::Task<> edit(Rule rule);
  QCoro::Task<> deleteSelected();
  // The dialogs, replaceable in tests.
  std::function<QCoro::Task<std::optional<Rule>>(std::optional<Rule>)> editor;
  std::function<QCoro::Task<bool>(QString)> confirm;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void rebuild();
  std::shared_ptr<RuleListStore> store_;
  QSet<qint64> selected_;
  RuleLinesView* list_;
  QLabel* empty_;
  ListenHandle watch_;
};

class ProfileGlobalRulesPage : public PageScaffold {
  Q_OBJECT
 public:
  ProfileGlobalRulesPage(StateHolder<AsyncValue<QList<Rule>>>& globalRules, std::shared_ptr<GlobalRuleSwitches> switches,
                         QWidget* parent = nullptr);
  QListView* list() const { return list_; }
  void flip(int row);

 private:
  void rebuild();
  StateHolder<AsyncValue<QList<Rule>>>& global_;
  std::shared_ptr<GlobalRuleSwitches> switches_;
  QListView* list_;
  QLabel* empty_;
  class Model;
  Model* model_;
  std::vector<ListenHandle> watches_;
};

}  // namespace quorvex
