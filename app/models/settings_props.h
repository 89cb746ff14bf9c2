#pragma once
// The nested records of the settings record Config: general settings, the
// WebDAV account, network, VPN and access control, theme and text scale,
// proxy-list presentation, window placement and hotkeys.
//
// JSON keys are the field names; the writer emits every field in order,
// nulls included. A missing key and null read alike (as the default); a
// value of the wrong kind, or an enumeration text that names no member,
// fails the read.
#include <QList>
#include <QString>
#include <optional>

#include "foundation/json/record.h"
#include "models/enums/settings_enums.h"

namespace quorvex {

QV_ENUM(ThemeMode, system, light, dark);
QV_ENUM(DynamicSchemeVariant, tonalSpot, fidelity, monochrome, neutral, vibrant, expressive,
        content, rainbow, fruitSalad);

// The delay-test address offered until the user picks another.
inline const QString kDefaultTestUrl = QStringLiteral("https://www.gstatic.com/generate_204");

QList<DashboardWidget> defaultDashboardWidgets();
// The 20 patterns that bypass the system proxy by default.
QList<QString> defaultBypassDomains();
// The 17 of older versions (without "169.254.*", "*.lan", "*.home.arpa").
QList<QString> legacyDefaultBypassDomains();
// The three local-network patterns migration adds to stored lists.
QList<QString> bypassDomainAdditions();
QList<qint64> defaultPrimaryColors();
inline constexpr qint64 kDefaultPrimaryColor = 0xFFD8C0C3;

// The tile list must be a list; a tile that is null or names no member
// gives the whole default list instead of failing the read.
struct DashboardWidgetsCodec {
  static QList<DashboardWidget> read(const Json& j);
  static Json write(const QList<DashboardWidget>& widgets);
};

struct AppSettingProps {
  std::optional<QString> locale;
  QList<DashboardWidget> dashboardWidgets = defaultDashboardWidgets();
  bool onlyStatisticsProxy = false;
  bool autoLaunch = false;
  bool silentLaunch = false;
  bool autoRun = false;
  bool openLogs = false;
  bool closeConnections = true;
  QString testUrl = kDefaultTestUrl;
  bool isAnimateToPage = true;
  bool autoCheckUpdate = true;
  bool backgroundUpdateDownload = true;
  bool showLabel = false;
  bool disclaimerAccepted = false;
  bool minimizeOnExit = true;
  bool hidden = false;
  bool developerMode = false;
  RestoreStrategy restoreStrategy = RestoreStrategy::compatible;
  bool showTrayTitle = false;

  QV_RECORD(AppSettingProps, QV_FIELD(locale, "locale"),
            QV_FIELD(dashboardWidgets, "dashboardWidgets", rec::codec<DashboardWidgetsCodec>),
            QV_FIELD(onlyStatisticsProxy, "onlyStatisticsProxy"),
            QV_FIELD(autoLaunch, "autoLaunch"), QV_FIELD(silentLaunch, "silentLaunch"),
            QV_FIELD(autoRun, "autoRun"), QV_FIELD(openLogs, "openLogs"),
            QV_FIELD(closeConnections, "closeConnections"), QV_FIELD(testUrl, "testUrl"),
            QV_FIELD(isAnimateToPage, "isAnimateToPage"),
            QV_FIELD(autoCheckUpdate, "autoCheckUpdate"),
            QV_FIELD(backgroundUpdateDownload, "backgroundUpdateDownload"),
            QV_FIELD(showLabel, "showLabel"), QV_FIELD(disclaimerAccepted, "disclaimerAccepted"),
            QV_FIELD(minimizeOnExit, "minimizeOnExit"), QV_FIELD(hidden, "hidden"),
            QV_FIELD(developerMode, "developerMode"), QV_FIELD(restoreStrategy, "restoreStrategy"),
            QV_FIELD(showTrayTitle, "showTrayTitle"))
};

// The WebDAV backup account. The password is a secret: it is never written
// into the settings JSON (the settings save seals it separately) and the
// text form shows "***". A "password" found in older settings is read.
struct DAVProps {
  QString uri;
  QString user;
  QString password;
  QString fileName = QStringLiteral("backup.zip");

  QV_RECORD(DAVProps, QV_FIELD(uri, "uri", rec::required), QV_FIELD(user, "user", rec::required),
            QV_FIELD(password, "password", rec::noWrite, rec::textMask("***")),
            QV_FIELD(fileName, "fileName"))
};

struct NetworkProps {
  bool systemProxy = true;
  QList<QString> bypassDomain = defaultBypassDomains();
  RouteMode routeMode = RouteMode::config;
  bool autoSetSystemDns = true;
  bool appendSystemDns = false;

  QV_RECORD(NetworkProps, QV_FIELD(systemProxy, "systemProxy"),
            QV_FIELD(bypassDomain, "bypassDomain"), QV_FIELD(routeMode, "routeMode"),
            QV_FIELD(autoSetSystemDns, "autoSetSystemDns"),
            QV_FIELD(appendSystemDns, "appendSystemDns"))
};

struct AccessControlProps {
  bool enable = false;
  AccessControlMode mode = AccessControlMode::rejectSelected;
  QList<QString> acceptList;
  QList<QString> rejectList;
  AccessSortType sort = AccessSortType::none;
  bool isFilterSystemApp = true;
  bool isFilterNonInternetApp = true;

  QV_RECORD(AccessControlProps, QV_FIELD(enable, "enable"), QV_FIELD(mode, "mode"),
            QV_FIELD(acceptList, "acceptList"), QV_FIELD(rejectList, "rejectList"),
            QV_FIELD(sort, "sort"), QV_FIELD(isFilterSystemApp, "isFilterSystemApp"),
            QV_FIELD(isFilterNonInternetApp, "isFilterNonInternetApp"))
};

struct VpnProps {
  bool enable = true;
  bool systemProxy = true;
  bool ipv6 = false;
  bool allowBypass = true;
  bool dnsHijacking = false;
  AccessControlProps accessControlProps;

  QV_RECORD(VpnProps, QV_FIELD(enable, "enable"), QV_FIELD(systemProxy, "systemProxy"),
            QV_FIELD(ipv6, "ipv6"), QV_FIELD(allowBypass, "allowBypass"),
            QV_FIELD(dnsHijacking, "dnsHijacking"),
            QV_FIELD(accessControlProps, "accessControlProps"))
};

struct TextScale {
  bool enable = false;
  double scale = 1.0;

  QV_RECORD(TextScale, QV_FIELD(enable, "enable"), QV_FIELD(scale, "scale"))
};

// Colours are ARGB integers (0xFFD8C0C3 is 4292395203 in the JSON). A
// stored theme without "primaryColor" has none; only the default record
// carries one.
struct ThemeProps {
  std::optional<qint64> primaryColor = kDefaultPrimaryColor;
  QList<qint64> primaryColors = defaultPrimaryColors();
  ThemeMode themeMode = ThemeMode::light;
  DynamicSchemeVariant schemeVariant = DynamicSchemeVariant::content;
  bool pureBlack = false;
  TextScale textScale;

  QV_RECORD(ThemeProps, QV_FIELD(primaryColor, "primaryColor", rec::missingAs(std::nullopt)),
            QV_FIELD(primaryColors, "primaryColors"), QV_FIELD(themeMode, "themeMode"),
            QV_FIELD(schemeVariant, "schemeVariant"), QV_FIELD(pureBlack, "pureBlack"),
            QV_FIELD(textScale, "textScale"))
};

struct ProxiesStyleProps {
  ProxiesType type = ProxiesType::tab;
  ProxiesSortType sortType = ProxiesSortType::none;
  ProxiesLayout layout = ProxiesLayout::standard;
  ProxiesIconStyle iconStyle = ProxiesIconStyle::standard;
  ProxyCardType cardType = ProxyCardType::expand;

  QV_RECORD(ProxiesStyleProps, QV_FIELD(type, "type"), QV_FIELD(sortType, "sortType"),
            QV_FIELD(layout, "layout"), QV_FIELD(iconStyle, "iconStyle"),
            QV_FIELD(cardType, "cardType"))
};

// Width and height 0 mean no saved size; no top and left, no saved position.
struct WindowProps {
  double width = 0.0;
  double height = 0.0;
  std::optional<double> top;
  std::optional<double> left;

  QV_RECORD(WindowProps, QV_FIELD(width, "width"), QV_FIELD(height, "height"), QV_FIELD(top, "top"),
            QV_FIELD(left, "left"))
};

struct HotKeyBinding {
  HotAction action = HotAction::start;
  std::optional<qint64> key;
  OrderedSet<KeyboardModifier> modifiers;

  QV_RECORD(HotKeyBinding, QV_FIELD(action, "action", rec::required), QV_FIELD(key, "key"),
            QV_FIELD(modifiers, "modifiers"))
};

}  // namespace quorvex
