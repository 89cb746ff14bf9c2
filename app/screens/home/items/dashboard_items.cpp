#include "screens/home/items/dashboard_items.h"

#include <QGridLayout>

#include "screens/home/items/info_items.h"
#include "screens/home/items/lan_access_item.h"
#include "screens/home/items/network_detection_item.h"
#include "screens/home/items/switch_items.h"
#include "state/state_container.h"
#include "ui_common/theme/text_metrics.h"
#include "ui_common/theme/theme.h"

namespace quorvex {

QWidget* createDashboardItem(DashboardWidget item, HomeContext& home, QWidget* parent) {
  switch (item) {
    case DashboardWidget::networkSpeed: return new NetworkSpeedItem(home, parent);
    case DashboardWidget::outboundModeV2: return new SegmentedModeItem(home, parent);
    case DashboardWidget::outboundMode: return new OutboundModeItem(home, parent);
    case DashboardWidget::trafficUsage: return new TrafficUsageItem(home, parent);
    case DashboardWidget::networkDetection: return new NetworkDetectionItem(home.state, parent);
    case DashboardWidget::tunButton: return new SwitchItem(SwitchItemKind::tun, home, parent);
    case DashboardWidget::systemProxyButton: return new SwitchItem(SwitchItemKind::systemProxy, home, parent);
    case DashboardWidget::vpnButton: return nullptr;  // Android only
    case DashboardWidget::intranetIp: {
      const QList<QWidget*> views =
          home.cards ? home.cards->build(DashboardCardPlace::intranetIp, parent) : QList<QWidget*>{};
      if (views.isEmpty()) return nullptr;
      // One tile to the slot.
      for (QWidget* extra : views.mid(1)) delete extra;
      QWidget* view = views.first();
      view->setFixedHeight(int(std::lround(widthForColumns(1))));
      return view;
    }
    case DashboardWidget::memoryInfo: return new MemoryInfoItem(home, parent);
  }
  return nullptr;
}

namespace {

struct Slot {
  std::optional<DashboardWidget> member;  // none: the LAN address card
  bool wide;
};

// Half-width items pair up; wide ones take a row.
const Slot kLayout[] = {
    {DashboardWidget::networkDetection, false}, {std::nullopt, false},
    {DashboardWidget::tunButton, false},        {DashboardWidget::systemProxyButton, false},
    {DashboardWidget::outboundModeV2, true},    {DashboardWidget::memoryInfo, false},
    {DashboardWidget::intranetIp, false},       {DashboardWidget::networkSpeed, true},
    {DashboardWidget::outboundMode, false},     {DashboardWidget::trafficUsage, false},
};

}  // namespace

bool shownAboveTheGrid(DashboardWidget item) {
  // The mode card and the TUN tile under the start button are these
  // controls; a second copy in the grid would only repeat them.
  return item == DashboardWidget::tunButton || item == DashboardWidget::outboundMode ||
         item == DashboardWidget::outboundModeV2;
}

DashboardItemGrid::DashboardItemGrid(HomeContext& home, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("dashboardItems"));
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  const int gap = int(std::lround(Theme::current().scaledSpacing(14)));
  grid->setHorizontalSpacing(gap);
  grid->setVerticalSpacing(gap);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  int row = 0;
  int column = 0;
  // Detection runs only for a stored list that holds it; without it the
  // item would wait for an answer that never comes.
  const bool detecting =
      home.state.appSettingProvider.value().dashboardWidgets.contains(DashboardWidget::networkDetection);
  for (const Slot& slot : kLayout) {
    if (slot.member == DashboardWidget::networkDetection && !detecting) continue;
    if (slot.member && shownAboveTheGrid(*slot.member)) continue;
    QWidget* view = slot.member ? createDashboardItem(*slot.member, home, this)
                                : static_cast<QWidget*>(new LanAccessAddressItem(home.state, this));
    if (!view) continue;
    // The LAN card takes the whole row when the detection beside it is left out.
    const bool wide = slot.wide || (!slot.member && !detecting);
    if (wide && column != 0) {
      ++row;
      column = 0;
    }
    grid->addWidget(view, row, column, 1, wide ? 2 : 1);
    if (slot.member) items_ << qMakePair(*slot.member, view);
    if (wide || column == 1) {
      ++row;
      column = 0;
    } else {
      column = 1;
    }
  }
}

QWidget* DashboardItemGrid::item(DashboardWidget member) const {
  for (const auto& [m, view] : items_) {
    if (m == member) return view;
  }
  return nullptr;
}

QList<DashboardWidget> DashboardItemGrid::members() const {
  QList<DashboardWidget> out;
  for (const auto& entry : items_) out << entry.first;
  return out;
}

}  // namespace quorvex
