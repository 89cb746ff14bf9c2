#pragma once
// Loopback ports for tests that run a listener (the development core's
// mixed port, a local server).
#include <QtGlobal>

namespace quorvex::test {

// A port nobody listens on right now (the kernel's pick, then let go).
quint16 freePort();
// A connection to the loopback port is accepted within a second.
bool portAccepts(quint16 port);

}  // namespace quorvex::test
