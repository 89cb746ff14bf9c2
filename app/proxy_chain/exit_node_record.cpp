#include "proxy_chain/exit_node_record.h"

#include <QStringList>

namespace quorvex {
namespace {

bool isKnownType(const QString& t, bool versionOne) {
  static const QStringList v1 = {"ss", "trojan", "vmess"};
  static const QStringList v2 = {"ss", "trojan", "vmess", "socks5", "http"};
  return (versionOne ? v1 : v2).contains(t);
}

QString notInjectableMessage(const ExitNodeRecord& r) {
  return isComplete(r) ? QStringLiteral(
                             "这个出口需要重新保存才能启用：请在下方重新粘贴配置并保存，按提示处理 "
                             "UDP 即可。")
                       : QStringLiteral("还没有保存有效的出口节点配置。");
}

}  // namespace

ConfigValue ExitNodeRecord::toStoredJson() const {
  ConfigValue v = ConfigValue::object();
  v["v"] = 2;
  v["site"] = "quorvex";
  v["displayName"] = displayName.toStdString();
  v["type"] = type.toStdString();
  v["server"] = server.toStdString();
  v["port"] = port;
  v["rawProxyFields"] = rawProxyFields.is_object() ? rawProxyFields : ConfigValue::object();
  if (lastTestEpochMs) v["lastTestEpochMs"] = *lastTestEpochMs;
  if (allowUdpDirect) v["allowUdpDirect"] = true;
  return v;
}

std::optional<ExitNodeRecord> ExitNodeRecord::fromStored(const ConfigValue& o, bool enabled) {
  if (!o.is_object()) return std::nullopt;
  const ConfigValue* v = config::find(o, "v");
  if (!v || !v->is_number_integer()) return std::nullopt;
  const int64_t version = v->get<int64_t>();
  if (version != 1 && version != 2) return std::nullopt;
  const ConfigValue* site = config::find(o, "site");
  if (!config::isText(site) || site->get<std::string>() != "quorvex") return std::nullopt;

  ExitNodeRecord r;
  const ConfigValue* type = config::find(o, "type");
  r.type = config::isText(type) ? QString::fromStdString(type->get<std::string>()) : QString();
  if (!r.type.isEmpty() && !isKnownType(r.type, version == 1)) return std::nullopt;
  const ConfigValue* server = config::find(o, "server");
  r.server = config::isText(server) ? QString::fromStdString(server->get<std::string>()).trimmed()
                                    : QString();
  const ConfigValue* port = config::find(o, "port");
  const int64_t portValue = port && port->is_number_integer() ? port->get<int64_t>() : 0;
  if (r.type.isEmpty() || r.server.isEmpty() || portValue < 1 || portValue > 65535)
    return std::nullopt;
  r.port = static_cast<int>(portValue);
  const ConfigValue* fields = config::find(o, "rawProxyFields");
  if (!config::isMap(fields) || fields->empty()) return std::nullopt;
  r.rawProxyFields = *fields;
  const ConfigValue* name = config::find(o, "displayName");
  r.displayName =
      config::isText(name) ? QString::fromStdString(name->get<std::string>()) : QString();
  const ConfigValue* tested = config::find(o, "lastTestEpochMs");
  if (tested && tested->is_number_integer()) r.lastTestEpochMs = tested->get<int64_t>();
  const ConfigValue* udp = config::find(o, "allowUdpDirect");
  r.allowUdpDirect = version == 1 || (udp && udp->is_boolean() && udp->get<bool>());
  r.enabled = enabled;
  return r;
}

ExitNodeRecord ExitNodeRecord::copyWith(const Changes& c) const {
  ExitNodeRecord r = *this;
  if (c.enabled) r.enabled = *c.enabled;
  if (c.displayName) r.displayName = *c.displayName;
  if (c.type) r.type = *c.type;
  if (c.server) r.server = *c.server;
  if (c.port) r.port = *c.port;
  if (c.rawProxyFields) r.rawProxyFields = *c.rawProxyFields;
  if (c.lastTestEpochMs) r.lastTestEpochMs = c.lastTestEpochMs;
  if (c.allowUdpDirect) r.allowUdpDirect = *c.allowUdpDirect;
  if (c.clearTestTime) r.lastTestEpochMs.reset();
  return r;
}

ConfigValue ExitNodeRecord::proxyEntry() const {
  return buildExitNodeProxy(port, rawProxyFields, server.toStdString(), type.toStdString());
}

ChainedExit ExitNodeRecord::toChainedExit() const {
  return {type.toStdString(), server.toStdString(), port, rawProxyFields};
}

bool isComplete(const ExitNodeRecord& r) {
  return !r.type.isEmpty() && !r.server.isEmpty() && r.port > 0 && r.rawProxyFields.is_object() &&
         !r.rawProxyFields.empty();
}

bool carriesUdp(const ExitNodeRecord& r) {
  const ConfigValue entry = r.proxyEntry();
  const ConfigValue* type = config::find(entry, "type");
  const ConfigValue* udp = config::find(entry, "udp");
  return !(config::isText(type) && type->get<std::string>() == "http") && udp &&
         udp->is_boolean() && udp->get<bool>();
}

bool isInjectable(const ExitNodeRecord& r) {
  return isComplete(r) && (r.allowUdpDirect || carriesUdp(r));
}

ProxyChainNotInjectableException::ProxyChainNotInjectableException(ExitNodeRecord record)
    : std::runtime_error(notInjectableMessage(record).toStdString()), record_(std::move(record)) {}

QString ProxyChainNotInjectableException::message() const {
  return notInjectableMessage(record_);
}

QString ProxyChainNotInjectableException::text() const {
  return QStringLiteral("ProxyChainNotInjectableException: ") + message();
}

}  // namespace quorvex
