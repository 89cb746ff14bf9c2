#pragma once
// The catalogue of the core's methods. The wire text is the member name;
// reading is strict.
#include <QString>
#include <optional>
#include <string_view>

#include "foundation/json/enum_desc.h"
#include "foundation/json/json.h"
#include "models/enums/core_ipc_enums.h"
#include "models/enums/settings_enums.h"

namespace quorvex {

// Fixed order: the catalogue of the core's methods.
QV_ENUM(CoreAction, message, initClash, getIsInit, forceGc, shutdown, validateConfig, updateConfig,
        getConfig, getProxies, changeProxy, getTraffic, getTotalTraffic, resetTraffic,
        asyncTestDelay, getConnections, closeConnections, resetConnections, closeConnection,
        getExternalProviders, getExternalProvider, updateGeoData, updateExternalProvider,
        sideLoadExternalProvider, startLog, stopLog, startListener, stopListener, getCountryCode,
        getMemory, crash, setupConfig, deleteFile, macosSetSystemProxy, macosClearSystemProxy,
        getRuntimeSnapshot, setState, startTun, stopTun, getRunTime, updateDns,
        getAndroidVpnOptions, getCurrentProfileName);

QString coreActionName(CoreAction action);
// Both throw JsonReadError for a name outside the catalogue.
CoreAction coreActionByName(const QString& name);
CoreAction coreActionFromJson(const Json& value);
// The action with this wire text, or nothing; found by hash, as every
// answer names its method.
std::optional<CoreAction> coreActionFromText(std::string_view text);

// The code of a result: a missing or null code is success; any value other
// than 0 and -1 fails.
ResultType coreResultCodeFromJson(const Json& value);

}  // namespace quorvex
