#pragma once
// "分流设置": a line per routing group (every group but the first that has
// more than one member), each row naming the group's shown choice; a tap
// opens the group's node list. The page follows the groups, the choices
// and the mode.
//
//   ports.openRoutingSettings = [&] { push(new RoutingSettingsPage(state, derived, ports, push)); };
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/json/ordered_map.h"
#include "models/connection_records.h"
#include "models/enums/settings_enums.h"
#include "screens/proxies/proxies_ports.h"
#include "ui_common/page/page_scaffold.h"

namespace quorvex {

class DerivedState;
class StateContainer;

// The groups the page lists: all but the first, with more than one member.
QList<Group> routingGroups(const QList<Group>& current);
// The first shown group that is not GLOBAL.
std::optional<QString> mainGroupName(const QList<Group>& groups);
// The row's subtitle: the stored choice while it is still a member, else
// the group's current node; the main group reads as "following".
QString routingChoiceText(const Group& routing, const QList<Group>& groups, const OrderedMap<QString, QString>& selected,
                          const std::optional<QString>& mainGroup, Mode mode);

class RoutingSettingsPage : public PageScaffold {
  Q_OBJECT
 public:
  RoutingSettingsPage(StateContainer& state, DerivedState& derived, ProxiesPorts ports,
                      std::function<void(QWidget*)> pushPage, QWidget* parent = nullptr);
  ~RoutingSettingsPage() override;

 private:
  void rebuild();
  StateContainer& state_;
  DerivedState& derived_;
  ProxiesPorts ports_;
  std::function<void(QWidget*)> push_;
  QList<std::shared_ptr<void>> watches_;
  bool queued_ = false;
};

}  // namespace quorvex
