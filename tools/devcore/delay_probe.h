#pragma once
// Delay tests: the time until the test address answers an HTTP request
// through the given upstream, or, for node types this core cannot speak, the
// time of a TCP connect to the node itself.
#include <QString>
#include <QUrl>
#include <functional>

#include "dialer.h"

namespace devcore {

// ms > 0 when measured, -1 on failure or time-out.
using DelayDone = std::function<void(int ms)>;

// http test addresses get a GET and wait for the status line; https ones are
// measured up to the established tunnel to port 443 (no TLS here).
void probeUrl(const Upstream& upstream, const QUrl& url, int timeoutMs, DelayDone done);

void probeTcpConnect(const QString& host, quint16 port, int timeoutMs, DelayDone done);

}  // namespace devcore
