#pragma once
// The core's methods and the small enumerations of the core messages. The
// wire text of each is the member name; reading is strict.
#include <QString>

#include "foundation/json/enum_desc.h"
#include "foundation/json/json.h"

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

// Sent as a number: success 0, error -1.
QV_ENUM(CoreResultCode, success, error);

QV_ENUM(CoreEventType, log, delay, request, loaded, crash);

QString coreActionName(CoreAction action);
// Both throw JsonReadError for a name outside the catalogue.
CoreAction coreActionByName(const QString& name);
CoreAction coreActionFromJson(const Json& value);

// A missing or null code is success; any value other than 0 and -1 fails.
CoreResultCode coreResultCodeFromJson(const Json& value);
int coreResultCodeNumber(CoreResultCode code);

}  // namespace quorvex
