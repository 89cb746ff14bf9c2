#pragma once
// Bringing a launched core into service: the connect (a launch attempt for
// its caller, the core status, the outcome), the initialisation with the
// capability handshake, and the listener start and stop calls.
//
//   auto result = co_await _connectCore(/*isCoordinator=*/true, ownerGuard);
//   if (result == ConnectCoreResult::connected) co_await _initCore(ownerGuard);
#include <qcoro/qcorotask.h>

#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "core/core_connection.h"
#include "foundation/json/enum_desc.h"

namespace quorvex {

class AppContext;
class RestartTakeoverRecord;

// `stale`: this run lost its owner or its attempt; it wrote no status and
// is not to be retried.
QV_MODULE_ENUM(ConnectCoreResult, connected, disconnected, stale);

inline constexpr std::chrono::milliseconds kConnectWindow{33'000};
inline constexpr std::chrono::milliseconds kConnectMinimum{300};
inline constexpr std::chrono::milliseconds kInitClashWait{5000};

// The geodata files copied into the home folder when missing, in this order.
inline const QStringList kGeoDataFiles = {
    QStringLiteral("GEOIP.metadb"), QStringLiteral("GEOIP.dat"), QStringLiteral("GEOSITE.dat"),
    QStringLiteral("ASN.mmdb")};

QCoro::Task<ConnectCoreResult> _connectCore(bool isCoordinator,
                                            std::function<bool()> ownerGuard = {},
                                            std::shared_ptr<RestartTakeoverRecord> takeover = {});

// Fails with CoreTimeoutError when the core could not be initialised.
QCoro::Task<> _initCore(std::function<bool()> ownerGuard = {});

// initGeo, then initClash with {"home-dir", "version"} (5 s); no answer is false.
QCoro::Task<bool> initCore(std::weak_ptr<CoreConnection> connection, int version);
// Copies the missing geodata files from the assets; never fails.
QCoro::Task<> initGeo();
// The client's home (data) folder.
QCoro::Task<QString> homeDirectoryPath();

// startListener / stopListener with the default answer wait; no answer is false.
QCoro::Task<bool> startCoreListener(std::weak_ptr<CoreConnection> connection);
QCoro::Task<bool> stopCoreListener(std::weak_ptr<CoreConnection> connection);

}  // namespace quorvex
