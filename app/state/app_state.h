#pragma once
// AppState: the run-time state the entry point builds before the state
// container exists; it seeds the container's runtime holders.
#include <QList>
#include <QSizeF>
#include <QString>
#include <optional>

#include "core/core_proxies.h"
#include "models/connection_records.h"
#include "models/core_params.h"
#include "models/enums/settings_enums.h"
#include "state/capped_list.h"
#include "state/state_records.h"

namespace quorvex {

// Capacities of the ring buffers: at start-up, after a profile switch, and
// of holders made without a start-up value.
inline constexpr qint64 kStartupLogCap = 1000;
inline constexpr qint64 kStartupRequestCap = 1000;
inline constexpr qint64 kStartupTrafficCap = 30;
inline constexpr qint64 kSwitchedLogCap = 2000;
inline constexpr qint64 kSwitchedRequestCap = 500;
inline constexpr qint64 kOwnRequestCap = 2000;
inline constexpr qint64 kOwnLogCap = 1000;
inline constexpr qint64 kOwnTrafficCap = 600;

struct AppState {
  bool isInit = false;
  bool backBlock = false;
  PageLabel pageLabel = PageLabel::dashboard;
  QList<QString> packages;
  int sortNum = 0;
  QSizeF viewSize{0, 0};
  double sideWidth = 0;
  DelayTable delayMap;
  QList<Group> groups;
  int checkIpNum = 0;
  Brightness brightness = Brightness::dark;
  std::optional<qint64> runTime;
  QList<ExternalProvider> providers;
  std::optional<QString> localIp;
  CappedList<TrackerInfo> requests{kStartupRequestCap};
  int version = 0;
  CappedList<Log> logs{kStartupLogCap};
  CappedList<Traffic> traffics{kStartupTrafficCap};
  Traffic totalTraffic;
  bool realTunEnable = false;
  bool loading = false;
  SystemUiOverlayStyle systemUiOverlayStyle;
  CoreStatus coreStatus = CoreStatus::connecting;

  // Field by field; the three ring buffers by object identity, the side
  // width so that NaN equals NaN.
  friend bool operator==(const AppState& a, const AppState& b);
};

// The start-up state: everything at its initial value, with the platform's
// brightness and the application's version number.
AppState initialAppState(Brightness brightness, int version);

}  // namespace quorvex
