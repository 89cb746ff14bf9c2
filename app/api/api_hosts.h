#pragma once
// What counts as a host of the service, and the built-in host list.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace quorvex {

// A bare host name or address from service data: trimmed, non-empty, no
// "PLACEHOLDER", none of "/", "?", "#", "@", ":" and no blanks, so it can
// never carry a port, a path or user information into a URL.
bool isBareHost(const QString& text);
// isBareHost of the trimmed text, or none.
std::optional<QString> bareHostOf(const QString& text);

struct BuiltInEndpoint {
  QString host;
  int tier = 1;
  int weight = 100;
  std::optional<QString> site;  // "quorvex", "ostravel", none for addresses
};

// The 26 records compiled into the client, in list order.
const QList<BuiltInEndpoint>& builtInEndpointList();

// The service's web domain (web links, Part of the build's configuration).
QString serviceWebDomain();

}  // namespace quorvex
