#pragma once
// The dashboard's last row: up to three equal tiles (buy a plan, help,
// invite); the purchase tile follows the status card's purchase rule.
#include <QWidget>

#include "screens/home/home_sources.h"
#include "screens/home/status_card/status_card.h"

namespace quorvex {

// The purchase entry of the current status card view, run from `source`.
void runPurchaseEntry(HomeContext& home, const QString& source);
// A status card button pressed on `source` ("account_card", "placeholder").
void runStatusCardAction(HomeContext& home, const StatusAction& action, const QString& source);

class QuickActionsItem : public QWidget {
  Q_OBJECT
 public:
  explicit QuickActionsItem(HomeContext& home, QWidget* parent = nullptr);
  QStringList tileLabels() const;
  // Taps the tile with this label, as a press would.
  void pressTile(const QString& label);

 private:
  void rebuild();
  HomeContext& home_;
  QWidget* row_ = nullptr;
};

}  // namespace quorvex
