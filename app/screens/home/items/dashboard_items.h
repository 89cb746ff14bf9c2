#pragma once
// The dashboard's item grid: the network detection (when the stored item
// list holds it), the LAN address, the switch items and the figures, two
// modules to a row; wide items take the whole row.
#include <QWidget>

#include "models/enums/settings_enums.h"
#include "screens/home/home_sources.h"

namespace quorvex {

// The view of one item; none for an item this platform does not offer
// (the Android VPN switch) or whose view is not given.
QWidget* createDashboardItem(DashboardWidget item, HomeContext& home, QWidget* parent = nullptr);
// Items the dashboard already shows above its grid (mode, TUN): the grid
// leaves them out, so each control appears once.
bool shownAboveTheGrid(DashboardWidget item);

class DashboardItemGrid : public QWidget {
  Q_OBJECT
 public:
  explicit DashboardItemGrid(HomeContext& home, QWidget* parent = nullptr);
  // The item of a member, none when it is not placed.
  QWidget* item(DashboardWidget member) const;
  // The placed members, in order.
  QList<DashboardWidget> members() const;

 private:
  QList<QPair<DashboardWidget, QWidget*>> items_;
};

}  // namespace quorvex
