#pragma once
// Enumerations of the settings, core-override, profile and rule records and
// of the shared screen records, with their stored texts and constant
// attributes.
#include <QList>
#include <QString>
#include <optional>

#include "foundation/json/enum_desc.h"
#include "foundation/logging/log_level.h"

namespace quorvex {

// Declared with the app logger; described here.
QV_DESCRIBE_ENUM(LogLevel, debug, info, warning, error, silent);

QV_ENUM(Mode, rule, global, direct);
QV_ENUM(TunStack, gvisor, system, mixed);
QV_ENUM(DnsMode, normal, fakeIp, redirHost, hosts);
QV_ENUM_TEXTS(DnsMode, "normal", "fake-ip", "redir-host", "hosts");
QV_ENUM(FindProcessMode, always, off);
QV_ENUM(GeodataLoader, standard, memconservative);
// Stored and written into the core configuration as the controller address.
QV_ENUM(ExternalControllerStatus, close, open);
QV_ENUM_TEXTS(ExternalControllerStatus, "", "127.0.0.1:9090");
QV_ENUM(RouteMode, bypassPrivate, config);
QV_ENUM(AccessControlMode, acceptSelected, rejectSelected);
QV_ENUM(AccessSortType, none, name, time);
QV_ENUM(ProxiesType, tab, list);
QV_ENUM(ProxiesLayout, loose, standard, tight);
QV_ENUM(ProxyCardType, expand, shrink, min);
QV_ENUM(ProxiesSortType, none, delay, name);
QV_ENUM(ProxiesIconStyle, none, standard, icon);
QV_ENUM(HotAction, start, view, mode, proxy, tun);
QV_ENUM(KeyboardModifier, alt, capsLock, control, fn, meta, shift);
QV_ENUM(DashboardWidget, networkSpeed, outboundModeV2, outboundMode, trafficUsage, networkDetection,
        tunButton, vpnButton, systemProxyButton, intranetIp, memoryInfo);
QV_ENUM(SupportPlatform, Windows, MacOS, Linux, Android);
QV_ENUM(RestoreStrategy, compatible, override);
QV_ENUM(OverwriteType, standard, script);
QV_ENUM(ProfileType, file, url);
// The core's group records use the member names; a proxy group of the core
// configuration uses the words of groupTypeConfigText.
QV_ENUM(GroupType, Selector, URLTest, Fallback, LoadBalance, Relay);
QV_ENUM(RuleAction, DOMAIN, DOMAIN_SUFFIX, DOMAIN_KEYWORD, DOMAIN_REGEX, GEOSITE, IP_CIDR, IP_CIDR6,
        IP_SUFFIX, IP_ASN, GEOIP, SRC_GEOIP, SRC_IP_ASN, SRC_IP_CIDR, SRC_IP_SUFFIX, DST_PORT,
        SRC_PORT, IN_PORT, IN_TYPE, IN_USER, IN_NAME, PROCESS_PATH, PROCESS_PATH_REGEX,
        PROCESS_NAME, PROCESS_NAME_REGEX, UID, NETWORK, DSCP, RULE_SET, AND, OR, NOT, SUB_RULE,
        MATCH);
// The rule keyword: the member name with hyphens for underscores.
QV_ENUM_TEXTS(RuleAction, "DOMAIN", "DOMAIN-SUFFIX", "DOMAIN-KEYWORD", "DOMAIN-REGEX", "GEOSITE",
              "IP-CIDR", "IP-CIDR6", "IP-SUFFIX", "IP-ASN", "GEOIP", "SRC-GEOIP", "SRC-IP-ASN",
              "SRC-IP-CIDR", "SRC-IP-SUFFIX", "DST-PORT", "SRC-PORT", "IN-PORT", "IN-TYPE",
              "IN-USER", "IN-NAME", "PROCESS-PATH", "PROCESS-PATH-REGEX", "PROCESS-NAME",
              "PROCESS-NAME-REGEX", "UID", "NETWORK", "DSCP", "RULE-SET", "AND", "OR", "NOT",
              "SUB-RULE", "MATCH");
QV_ENUM(RuleScene, added, disabled, custom);
// Sent as a number: success 0, error -1 (resultTypeCode).
QV_ENUM(ResultType, success, error);
QV_ENUM(CoreStatus, connected, connecting, disconnected);
QV_ENUM(FunctionTag, applyProfile, autoLaunch, checkIp, loadedProvider, logs, renderPause, requests,
        savePreferences, updateConfig, updateDelay, updateGroups, updateStatus);
QV_ENUM(PageLabel, connections, dashboard, logs, profiles, proxies, requests, resources, shop,
        tools);
QV_ENUM(ViewMode, desktop, laptop, mobile);
QV_ENUM(NavigationItemMode, mobile, desktop, more);
QV_ENUM(TrafficUnit, B, KB, MB, GB, TB);
QV_ENUM(Language, javaScript, json, yaml);
QV_ENUM(ChipType, action, delete_);
QV_ENUM(CommonCardType, filled, plain);
QV_ENUM(SheetType, bottomSheet, page, sideSheet);
QV_ENUM(CrossSlideState, showFirst, showSecond);
QV_ENUM(ContainerTransitionType, fade);
QV_ENUM(QueryTag, access, proxies);
QV_ENUM(LoadingTag, access, profiles, proxies);

// Constant attributes.

// "" for close, "127.0.0.1:9090" for open.
QString externalControllerAddress(ExternalControllerStatus status);

// The toolkit's physical key codes (USB HID usages with the page in the high
// bits; 0x12 is the toolkit's own Fn code) that count as the modifier.
QList<quint32> physicalKeys(KeyboardModifier modifier);

// Width in dashboard grid columns: 8 for networkSpeed and outboundModeV2, 4 otherwise.
int dashboardWidgetColumns(DashboardWidget widget);
QList<SupportPlatform> dashboardWidgetPlatforms(DashboardWidget widget);
bool dashboardWidgetOfferedOn(DashboardWidget widget, SupportPlatform platform);

int resultTypeCode(ResultType type);
// Only 0 and -1 name a member.
std::optional<ResultType> resultTypeFromCode(long long code);

// "DOMAIN-SUFFIX" and the like.
QString ruleActionKeyword(RuleAction action);
std::optional<RuleAction> ruleActionFromKeyword(const QString& keyword);

// "select", "url-test", "fallback", "load-balance", "relay".
QString groupTypeConfigText(GroupType type);
// Only the configuration words; "URLTest" names no member here.
std::optional<GroupType> groupTypeFromConfigText(const QString& text);

}  // namespace quorvex
