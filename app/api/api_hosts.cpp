#include "api/api_hosts.h"

namespace quorvex {

bool isBareHost(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty() || t.contains(QStringLiteral("PLACEHOLDER"))) return false;
  for (QChar c : t) {
    if (c == '/' || c == '?' || c == '#' || c == '@' || c == ':' || c == '\\' || c.isSpace() ||
        c.unicode() < 0x21 || c.unicode() == 0x7F)
      return false;
  }
  return true;
}

std::optional<QString> bareHostOf(const QString& text) {
  if (!isBareHost(text)) return std::nullopt;
  return text.trimmed();
}

const QList<BuiltInEndpoint>& builtInEndpointList() {
  static const QList<BuiltInEndpoint> list = [] {
    const QString q = QStringLiteral("quorvex");
    const QString o = QStringLiteral("ostravel");
    return QList<BuiltInEndpoint>{
        {"gw.quorvex.net", 1, 100, q},     {"biz.quorvex.net", 1, 100, q},
        {"portal.quorvex.net", 1, 100, q}, {"cdn.quorvex.net", 1, 100, q},
        {"edge.quorvex.net", 2, 100, q},   {"svc.quorvex.net", 2, 100, q},
        {"app.quorvex.net", 2, 100, q},    {"s3.quorvex.net", 3, 50, q},
        {"api2.quorvex.net", 3, 100, q},   {"quorvex.net", 1, 100, q},
        {"quorvex.app", 1, 100, q},        {"quorvex.io", 1, 100, q},
        {"gw.ostravel.net", 1, 100, o},    {"hub.ostravel.net", 1, 100, o},
        {"dash.ostravel.net", 1, 100, o},  {"link.ostravel.net", 1, 100, o},
        {"edge.ostravel.net", 2, 100, o},  {"svc.ostravel.net", 2, 100, o},
        {"app.ostravel.net", 2, 100, o},   {"s3.ostravel.net", 3, 50, o},
        {"api2.ostravel.net", 3, 100, o},  {"ostravel.net", 1, 100, o},
        {"ostravel.app", 1, 100, o},       {"ostravel.io", 1, 100, o},
        {"203.0.113.10", 4, 100, std::nullopt},
        {"203.0.113.11", 4, 100, std::nullopt},
    };
  }();
  return list;
}

QString serviceWebDomain() { return QStringLiteral("www.quorvex.net"); }

}  // namespace quorvex
