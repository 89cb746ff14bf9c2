#include "proxy_chain/exit_node_record.h"

#include <QStringList>

#include "foundation/json/record.h"
#include "l10n/localized_message.h"

namespace quorvex {
namespace {

bool isKnownType(const QString& t, bool versionOne) {
  static const QStringList v1 = {"ss", "trojan", "vmess"};
  static const QStringList v2 = {"ss", "trojan", "vmess", "socks5", "http"};
  return (versionOne ? v1 : v2).contains(t);
}

QString notInjectableMessage(const ExitNodeRecord& r) {
  return isComplete(r) ? localizedMessage("This exit needs to be saved again before it can be turned on: paste its "
                                          "configuration below again, save it and follow the prompt about UDP.",
                                          "exitNodeResaveToEnable")
                       : localizedMessage("No valid exit node configuration has been saved yet.", "exitNodeNoneSaved");
}

// Whole numbers only: a stored 1.5 was never a version, a port or a time.
struct WholeNumberCodec {
  static std::optional<int64_t> read(const ConfigValue& value) {
    if (!value.is_number_integer())
      throw JsonReadError({},
                          QStringLiteral("expected a whole number, got ") + jsonKindName(value));
    return value.get<int64_t>();
  }
  static ConfigValue write(const std::optional<int64_t>& value) {
    return value ? ConfigValue(*value) : ConfigValue();
  }
};

// Written only when set.
struct SetFlagCodec {
  static bool read(const ConfigValue& value) {
    if (!value.is_boolean())
      throw JsonReadError({}, QStringLiteral("expected a boolean, got ") + jsonKindName(value));
    return value.get<bool>();
  }
  static ConfigValue write(bool value) { return value ? ConfigValue(true) : ConfigValue(); }
};

// The stored object; anything of the wrong kind reads as absent, and the
// checks of fromStored decide whether the node can be used.
struct StoredExitNode {
  std::optional<int64_t> v;
  std::optional<QString> site;
  QString displayName;
  QString type;
  QString server;
  std::optional<int64_t> port;
  ConfigValue rawProxyFields;
  std::optional<int64_t> lastTestEpochMs;
  bool allowUdpDirect = false;

  QV_RECORD(StoredExitNode, QV_FIELD(v, "v", rec::codec<WholeNumberCodec>, rec::tolerant),
            QV_FIELD(site, "site", rec::tolerant),
            QV_FIELD(displayName, "displayName", rec::tolerant),
            QV_FIELD(type, "type", rec::tolerant), QV_FIELD(server, "server", rec::tolerant),
            QV_FIELD(port, "port", rec::codec<WholeNumberCodec>, rec::tolerant),
            QV_FIELD(rawProxyFields, "rawProxyFields"),
            QV_FIELD(lastTestEpochMs, "lastTestEpochMs", rec::codec<WholeNumberCodec>,
                     rec::tolerant, rec::omitNull),
            QV_FIELD(allowUdpDirect, "allowUdpDirect", rec::codec<SetFlagCodec>, rec::tolerant,
                     rec::omitNull))
};

const QString kSite = QStringLiteral("quorvex");

}  // namespace

ConfigValue ExitNodeRecord::toStoredJson() const {
  const StoredExitNode stored{2,
                              kSite,
                              displayName,
                              type,
                              server,
                              port,
                              rawProxyFields.is_object() ? rawProxyFields : ConfigValue::object(),
                              lastTestEpochMs,
                              allowUdpDirect};
  return stored.toJson();
}

std::optional<ExitNodeRecord> ExitNodeRecord::fromStored(const ConfigValue& o, bool enabled) {
  if (!o.is_object()) return std::nullopt;
  const StoredExitNode s = StoredExitNode::fromJson(o);
  if (s.v != 1 && s.v != 2) return std::nullopt;
  if (s.site != kSite) return std::nullopt;
  const bool versionOne = s.v == 1;

  ExitNodeRecord r;
  r.type = s.type;
  if (!r.type.isEmpty() && !isKnownType(r.type, versionOne)) return std::nullopt;
  r.server = s.server.trimmed();
  const int64_t portValue = s.port.value_or(0);
  if (r.type.isEmpty() || r.server.isEmpty() || portValue < 1 || portValue > 65535)
    return std::nullopt;
  r.port = static_cast<int>(portValue);
  if (!s.rawProxyFields.is_object() || s.rawProxyFields.empty()) return std::nullopt;
  r.rawProxyFields = s.rawProxyFields;
  r.displayName = s.displayName;
  r.lastTestEpochMs = s.lastTestEpochMs;
  r.allowUdpDirect = versionOne || s.allowUdpDirect;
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
