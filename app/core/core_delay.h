#pragma once
// The core's delay test of one proxy against one address: the proxies page
// and the chain probe share it.
#include <qcoro/qcorotask.h>

#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace quorvex {

class CoreConnection;

// The delay in milliseconds; none when the core answered none, no delay or
// something unreadable. `testTimeout` is the core's own test wait; the call
// waits `callTimeout` for the answer (180 s when not given).
QCoro::Task<std::optional<int>> testProxyDelay(std::weak_ptr<CoreConnection> link, QString proxy, QString url,
                                               std::chrono::milliseconds testTimeout = std::chrono::milliseconds(5000),
                                               std::optional<std::chrono::milliseconds> callTimeout = std::nullopt);

}  // namespace quorvex
