#pragma once
// The records of the client's in-memory state: what the derived holders
// yield for the screens, compared by value so a watcher hears only of real
// changes. None of them is stored.
#include <QList>
#include <QString>
#include <optional>

#include "foundation/json/record.h"
#include "models/brightness.h"
#include "models/connection_records.h"
#include "models/enums/screen_enums.h"
#include "models/enums/settings_enums.h"
#include "models/profile.h"

namespace quorvex {

// The platform's system bar style; the desktop has only the empty one.
struct SystemUiOverlayStyle {
  bool operator==(const SystemUiOverlayStyle&) const = default;
};

struct NetworkDetectionState {
  bool isLoading = true;
  std::optional<IpInfo> ipInfo;

  QV_VALUE_RECORD(NetworkDetectionState, QV_FIELD(isLoading, "isLoading"),
                  QV_FIELD(ipInfo, "ipInfo"))
};

// What the trusted Wi-Fi sampler's last read saw; id is its publish count
// (0 before the first read).
struct TrustedWifiSamplerSnapshot {
  TrustedWifiSamplerStatus status = TrustedWifiSamplerStatus::ssidUnavailable;
  std::optional<QString> ssid;
  qint64 id = 0;
  std::optional<QString> reason = QStringLiteral("not_sampled");
  bool operator==(const TrustedWifiSamplerSnapshot&) const = default;
};

struct GroupsState {
  QList<Group> value;

  QV_VALUE_RECORD(GroupsState, QV_FIELD(value, "value"))
};

struct ProfilesState {
  QList<Profile> profiles;
  std::optional<qint64> currentProfileId;
  int columns = 1;

  QV_VALUE_RECORD(ProfilesState, QV_FIELD(profiles, "profiles"),
                  QV_FIELD(currentProfileId, "currentProfileId"), QV_FIELD(columns, "columns"))
};

struct ProxiesListState {
  QList<Group> groups;
  OrderedSet<QString> currentUnfoldSet;
  ProxyCardType proxyCardType = ProxyCardType::expand;
  int columns = 2;

  QV_VALUE_RECORD(ProxiesListState, QV_FIELD(groups, "groups"),
                  QV_FIELD(currentUnfoldSet, "currentUnfoldSet"),
                  QV_FIELD(proxyCardType, "proxyCardType"), QV_FIELD(columns, "columns"))
};

struct ProxyGroupSelectorState {
  std::optional<QString> testUrl;
  ProxiesSortType proxiesSortType = ProxiesSortType::none;
  ProxyCardType proxyCardType = ProxyCardType::expand;
  int sortNum = 0;
  GroupType groupType = GroupType::Selector;
  QList<Proxy> proxies;
  int columns = 2;

  QV_VALUE_RECORD(ProxyGroupSelectorState, QV_FIELD(testUrl, "testUrl"),
                  QV_FIELD(proxiesSortType, "proxiesSortType"),
                  QV_FIELD(proxyCardType, "proxyCardType"), QV_FIELD(sortNum, "sortNum"),
                  QV_FIELD(groupType, "groupType"), QV_FIELD(proxies, "proxies"),
                  QV_FIELD(columns, "columns"))
};

// Where a name leads through nested groups: the proxy that carries the
// traffic, whether the name was a group, and the test address on the way.
struct SelectedProxyState {
  QString proxyName;
  bool group = false;
  std::optional<QString> testUrl;

  QV_VALUE_RECORD(SelectedProxyState, QV_FIELD(proxyName, "proxyName"), QV_FIELD(group, "group"),
                  QV_FIELD(testUrl, "testUrl"))
};

struct DashboardState {
  QList<DashboardWidget> dashboardWidgets;
  double contentWidth = 0;

  QV_VALUE_RECORD(DashboardState, QV_FIELD(dashboardWidgets, "dashboardWidgets"),
                  QV_FIELD(contentWidth, "contentWidth"))
};

// What the system proxy writer is asked for.
struct SystemProxyIntent {
  bool wanted = false;                    // started, not suspended, system proxy on
  bool wantedIgnoringSuspension = false;  // started, system proxy on
  bool coreConnected = false;
  int port = 0;

  QV_VALUE_RECORD(SystemProxyIntent, QV_FIELD(wanted, "wanted"),
                  QV_FIELD(wantedIgnoringSuspension, "wantedIgnoringSuspension"),
                  QV_FIELD(coreConnected, "coreConnected"), QV_FIELD(port, "port"))
};

struct TrayState {
  Mode mode = Mode::rule;
  int port = 0;
  bool autoLaunch = false;
  bool systemProxy = false;
  bool tunEnable = false;
  bool isStart = false;
  std::optional<QString> locale;
  Brightness brightness = Brightness::dark;
  QList<Group> groups;
  OrderedMap<QString, QString> selectedMap;
  bool showTrayTitle = false;

  QV_VALUE_RECORD(TrayState, QV_FIELD(mode, "mode"), QV_FIELD(port, "port"),
                  QV_FIELD(autoLaunch, "autoLaunch"), QV_FIELD(systemProxy, "systemProxy"),
                  QV_FIELD(tunEnable, "tunEnable"), QV_FIELD(isStart, "isStart"),
                  QV_FIELD(locale, "locale"), QV_FIELD(brightness, "brightness"),
                  QV_FIELD(groups, "groups"), QV_FIELD(selectedMap, "selectedMap"),
                  QV_FIELD(showTrayTitle, "showTrayTitle"))
};

// Makes a page's view; the shell supplies it, the list only carries it.
using PageBuilder = Callback<QObject*(QObject* parent)>;

struct NavigationItem {
  QString icon;  // glyph name of the icon font
  PageLabel label = PageLabel::dashboard;
  std::optional<QString> description;  // message key
  PageBuilder builder;
  bool keep = false;
  std::optional<QString> path;
  QList<NavigationItemMode> modes;

  QV_VALUE_RECORD(NavigationItem, QV_FIELD(icon, "icon"), QV_FIELD(label, "label"),
                  QV_FIELD(description, "description"), QV_FIELD(builder, "builder"),
                  QV_FIELD(keep, "keep"), QV_FIELD(path, "path"), QV_FIELD(modes, "modes"))
};

struct NavigationItemsState {
  QList<NavigationItem> value;

  QV_VALUE_RECORD(NavigationItemsState, QV_FIELD(value, "value"))
};

struct NavigationState {
  PageLabel pageLabel = PageLabel::dashboard;
  QList<NavigationItem> navigationItems;
  ViewMode viewMode = ViewMode::desktop;
  std::optional<QString> locale;
  int currentIndex = 0;

  QV_VALUE_RECORD(NavigationState, QV_FIELD(pageLabel, "pageLabel"),
                  QV_FIELD(navigationItems, "navigationItems"), QV_FIELD(viewMode, "viewMode"),
                  QV_FIELD(locale, "locale"), QV_FIELD(currentIndex, "currentIndex"))
};

struct MoreToolsSelectorState {
  QList<NavigationItem> navigationItems;

  QV_VALUE_RECORD(MoreToolsSelectorState, QV_FIELD(navigationItems, "navigationItems"))
};

}  // namespace quorvex
