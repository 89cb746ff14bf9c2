#pragma once
// Choosing a node of a group: the core takes the choice first, then the
// current profile remembers it (so it survives a restart). Shared by every
// screen that shows a group's nodes.
#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

#include "models/connection_records.h"
#include "screens/proxies/proxies_ports.h"

namespace quorvex {

class DerivedState;
class StateContainer;

// The name sent for a tap on `node`: tapping the fixed node of a URLTest or
// Fallback group sends the empty name, which releases the fixed choice.
QString choiceForTap(const Group& group, const std::optional<QString>& fixed, const QString& node);

// Asks the core through `ports.changeProxy`; when it took the choice, writes
// it into the current profile's selections and answers the name sent.
// None when the core refused or could not be asked.
QCoro::Task<std::optional<QString>> chooseGroupNode(StateContainer* state, DerivedState* derived,
                                                    ProxiesPorts ports, Group group, QString node);

}  // namespace quorvex
