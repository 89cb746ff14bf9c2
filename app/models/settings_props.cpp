/*
 * Builds the default lists that the settings records start from, and reads and writes the
 * dashboard tile list. The bypass defaults are layered: two private lists joined make the legacy
 * list, and the current list appends the additions to that, so an edit to either private list
 * changes both results.
 */
#include "models/settings_props.h"

namespace quorvex {

namespace {

// Domestic sites and services reached directly at the head of the list.
QList<QString> domesticBypassHosts() {
  return {QStringLiteral("*.baidu.com"), QStringLiteral("*.qq.com"), QStringLiteral("*.taobao.com"),
          QStringLiteral("*.alipay.com"), QStringLiteral("*.bilibili.com")};
}

QList<QString> privateRangePatterns() {
  // One pattern, 172.2*, stands for 172.20 to 172.29, so twelve entries cover every range here;
  // with the five domestic hosts that makes the 17 legacy patterns.
  return {QStringLiteral("localhost"), QStringLiteral("*.local"),  QStringLiteral("127.*"),
          QStringLiteral("10.*"),      QStringLiteral("172.16.*"), QStringLiteral("172.17.*"),
          QStringLiteral("172.18.*"),  QStringLiteral("172.19.*"), QStringLiteral("172.2*"),
          QStringLiteral("172.30.*"),  QStringLiteral("172.31.*"), QStringLiteral("192.168.*")};
}

}  // namespace

QList<DashboardWidget> defaultDashboardWidgets() {
  return {DashboardWidget::tunButton, DashboardWidget::vpnButton, DashboardWidget::outboundMode};
}

QList<QString> legacyDefaultBypassDomains() {
  return domesticBypassHosts() + privateRangePatterns();
}

QList<QString> bypassDomainAdditions() {
  return {QStringLiteral("169.254.*"), QStringLiteral("*.lan"), QStringLiteral("*.home.arpa")};
}

QList<QString> defaultBypassDomains() {
  return legacyDefaultBypassDomains() + bypassDomainAdditions();
}

QList<qint64> defaultPrimaryColors() {
  return {0xFF795548, 0xFF03A9F4, 0xFFFFFF00, 0xFFBBC9CC, 0xFFABD397, 0xFFD8C0C3, 0xFF665390};
}

QList<DashboardWidget> DashboardWidgetsCodec::read(const Json& j) {
  // This check stays outside the try: inside it, the error for a non-list would be caught below
  // and turned into the default tiles.
  if (!j.is_array())
    throw JsonReadError({}, QStringLiteral("expected a list, got ") + jsonKindName(j));
  try {
    return rec::DefaultCodec<QList<DashboardWidget>>::read(j);
  } catch (const JsonReadError&) {
    return defaultDashboardWidgets();
  }
}

Json DashboardWidgetsCodec::write(const QList<DashboardWidget>& widgets) {
  return rec::DefaultCodec<QList<DashboardWidget>>::write(widgets);
}

}  // namespace quorvex
