#pragma once
// Loopback ports for tests that run a listener (the development core's
// mixed port, a local server).
#include <QtGlobal>

namespace quorvex::test {

// A port nobody listens on right now, below the kernel's range for outgoing
// connections and claimed for this process alone (a lock file in the temp
// folder), so no connection or test running beside it takes it meanwhile.
quint16 freePort();
// A connection to the loopback port is accepted within a second.
bool portAccepts(quint16 port);

}  // namespace quorvex::test
