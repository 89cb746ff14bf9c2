#pragma once
// The methods and event types of the core's messages. The wire text of each
// is the member name.
#include "foundation/json/enum_desc.h"

namespace quorvex {

QV_ENUM(ActionMethod, message, initClash, getIsInit, forceGc, shutdown, validateConfig,
        updateConfig, getConfig, getProxies, changeProxy, getTraffic, getTotalTraffic, resetTraffic,
        asyncTestDelay, getConnections, closeConnections, resetConnections, closeConnection,
        getExternalProviders, getExternalProvider, updateGeoData, updateExternalProvider,
        sideLoadExternalProvider, startLog, stopLog, startListener, stopListener, getCountryCode,
        getMemory, crash, setupConfig, deleteFile, macosSetSystemProxy, macosClearSystemProxy,
        getRuntimeSnapshot, setState, startTun, stopTun, getRunTime, updateDns,
        getAndroidVpnOptions, getCurrentProfileName);

QV_ENUM(CoreEventType, log, delay, request, loaded, crash);

}  // namespace quorvex
