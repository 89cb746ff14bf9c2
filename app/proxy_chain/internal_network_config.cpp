#include "proxy_chain/internal_network_config.h"

namespace quorvex {
namespace {

QStringList readList(const ConfigValue& object, const char* key) {
  QStringList out;
  const ConfigValue* v = config::find(object, key);
  if (!config::isList(v)) return out;
  for (const auto& e : *v)
    if (e.is_string()) out << QString::fromStdString(e.get<std::string>());
  return out;
}

ConfigValue writeList(const QStringList& list) {
  ConfigValue arr = ConfigValue::array();
  for (const auto& s : list) arr.push_back(s.toStdString());
  return arr;
}

std::vector<std::string> toStd(const QStringList& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.toStdString());
  return out;
}

}  // namespace

ConfigValue InternalNetworkConfig::toJson() const {
  ConfigValue v = ConfigValue::object();
  v["domainSuffixes"] = writeList(domainSuffixes);
  v["cidrs"] = writeList(cidrs);
  v["useSystemDns"] = useSystemDns;
  return v;
}

InternalNetworkConfig InternalNetworkConfig::fromJson(const ConfigValue& object) {
  InternalNetworkConfig c;
  if (!object.is_object()) return c;
  c.domainSuffixes = readList(object, "domainSuffixes");
  c.cidrs = readList(object, "cidrs");
  const ConfigValue* flag = config::find(object, "useSystemDns");
  c.useSystemDns = flag && flag->is_boolean() ? flag->get<bool>() : true;
  return c;
}

InternalNetworkConfig InternalNetworkConfig::fromJsonText(const QString& text) {
  if (text.trimmed().isEmpty()) return {};
  ConfigValue parsed = ConfigValue::parse(text.toStdString(), nullptr, false);
  if (!parsed.is_object()) return {};
  return fromJson(parsed);
}

QString InternalNetworkConfig::toJsonText() const {
  return QString::fromStdString(toJson().dump());
}

InternalNetworkLists InternalNetworkConfig::toInjectionLists() const {
  return {toStd(domainSuffixes), toStd(cidrs), useSystemDns};
}

}  // namespace quorvex
