#include "proxy_chain/internal_network_config.h"

namespace quorvex {
namespace {

std::vector<std::string> toStd(const QStringList& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.toStdString());
  return out;
}

}  // namespace

QStringList NetworkListCodec::read(const ConfigValue& value) {
  QStringList out;
  if (!value.is_array()) return out;
  for (const auto& e : value)
    if (e.is_string()) out << QString::fromStdString(e.get<std::string>());
  return out;
}

ConfigValue NetworkListCodec::write(const QStringList& list) {
  ConfigValue arr = ConfigValue::array();
  for (const auto& s : list) arr.push_back(s.toStdString());
  return arr;
}

InternalNetworkConfig InternalNetworkConfig::fromJson(const ConfigValue& object) {
  if (!object.is_object()) return {};
  return rec::readRecord<InternalNetworkConfig>(object);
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
