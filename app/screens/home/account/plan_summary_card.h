#pragma once
// What the signed-in user's plan gives, for the welcome screen: the plan's
// label, the time left and the traffic allowance.
#include <QWidget>

#include "account/user_info.h"

class QLabel;

namespace quorvex {

// "可用流量": the whole allowance when the plan has a traffic figure, else
// "请见套餐说明".
QString planTrafficValue(const UserInfo& user);

class PlanSummaryCard : public QWidget {
  Q_OBJECT
 public:
  explicit PlanSummaryCard(UserInfo user, QWidget* parent = nullptr);
  QString planLabel() const;
  QString remainingValue() const;
  QString trafficValue() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* label_;
  QLabel* remaining_;
  QLabel* traffic_;
};

}  // namespace quorvex
