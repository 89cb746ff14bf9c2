#pragma once
// One target section of the custom rules page as a model and a painted
// list: a row per rule (pattern, kind or error, switch, delete), however
// many rules there are; in advanced mode a row can be dragged to a new place.
#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <functional>
#include <vector>

#include "config_build/user_rule.h"

namespace quorvex {

// The ids in shown order after a drag from `from` to the insertion place
// `to` (positions counted before the row was taken out).
std::vector<int64_t> reorderedIds(std::vector<int64_t> ids, int from, int to);

class UserRuleListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;
  void setRules(QList<UserRule> rules);
  const QList<UserRule>& rules() const { return rules_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  QList<UserRule> rules_;
};

struct RuleRowActions {
  std::function<void(UserRule)> edit;
  std::function<void(UserRule, bool)> setEnabled;
  std::function<void(UserRule)> remove;
  // Set only in advanced mode: the section's ids in their new order.
  std::function<void(std::vector<int64_t>)> reorder;
};

class RuleSectionView : public QListView {
  Q_OBJECT
 public:
  explicit RuleSectionView(QWidget* parent = nullptr);
  void setRules(QList<UserRule> rules);
  void setActions(RuleRowActions actions) { actions_ = std::move(actions); }
  // The format-error section: every switch disabled.
  void setSwitchesLocked(bool locked) { locked_ = locked; }
  const QList<UserRule>& rules() const { return model_.rules(); }

  // Where a press at this row lands: the switch, the delete button or the row.
  enum class Spot { none, row, toggle, remove };
  Spot spotAt(QPoint pos) const;
  QRect toggleRect(int row) const;
  QRect removeRect(int row) const;
  // What a tap does, as a press and release at `pos` would.
  void tapAt(QPoint pos);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  static int rowHeight();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void fitHeight();
  UserRuleListModel model_;
  RuleRowActions actions_;
  bool locked_ = false;
  int pressRow_ = -1;
  QPoint pressPos_;
  bool dragging_ = false;
  int dropRow_ = -1;
};

}  // namespace quorvex
