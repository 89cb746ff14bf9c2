#pragma once
// Choosing a node of a group: the core takes the choice first, then the
// current profile remembers it (so it survives a restart). Shared by every
// screen that shows a group's nodes.
#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "lines/line_stand_in.h"
#include "models/connection_records.h"
#include "screens/proxies/proxies_ports.h"

class QListView;

namespace quorvex {

class DerivedState;
class ProxyNodeDelegate;
class ProxyNodeModel;
class StateContainer;

// The name sent for a tap on `node`: tapping the fixed node of a URLTest or
// Fallback group sends the empty name, which releases the fixed choice.
QString choiceForTap(const Group& group, const std::optional<QString>& fixed, const QString& node);

// Asks the core through `ports.changeProxy`; when it took the choice, writes
// it into the current profile's selections and answers the name sent.
// None when the core refused or could not be asked.
QCoro::Task<std::optional<QString>> chooseGroupNode(StateContainer* state, DerivedState* derived,
                                                    ProxiesPorts ports, Group group, QString node);

// Applies `change` to a copy of the current profile and stores it through
// `ports.saveProfile` (or straight into the state without one); false when
// there is no current profile.
QCoro::Task<bool> changeCurrentProfile(StateContainer* state, ProxiesPorts ports,
                                       std::function<void(Profile&)> change);

// A tap on `node` of a page's group: refused with a notice when the group
// takes no choice; else chooseGroupNode runs, and `chosen` hears the group
// and the name taken while `owner` still lives.
void chooseNodeOfPage(QObject* owner, StateContainer* state, DerivedState* derived, ProxiesPorts ports,
                      const std::optional<Group>& group, const QString& node,
                      std::function<void(const QString& group, const QString& choice)> chosen);

// The group's chosen node and its fixed one marked in the model; none
// without a group. A group the failover moved shows its stand-in chosen and
// keeps the mark on the user's line.
void markGroupNodes(ProxyNodeModel* model, DerivedState& derived, const std::optional<Group>& group,
                    const LineStandIns& standIns = {});

// The line a group routes through as its header names it: the chosen one,
// or the failover's stand-in with the user's line it stands in for.
QString groupLineText(DerivedState& derived, const QString& group, const LineStandIns& standIns);

// "Backup for <the user's line>" of a moved group; empty otherwise.
QString standInNote(const LineStandIns& standIns, const QString& group);

// The names of the nodes the model shows, in order.
QStringList shownNodeNames(const ProxyNodeModel& model);

// Scrolls the grid (300 ms, easing in) to the row of `selected`.
void scrollToNode(QListView* grid, const ProxyNodeDelegate& delegate, const QList<Proxy>& nodes,
                  const QString& selected);

}  // namespace quorvex
