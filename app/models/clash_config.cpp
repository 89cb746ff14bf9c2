/*
 * Reads and writes the parts of the core configuration that need more than plain field reading.
 * Group types pass through a strict codec that throws on unknown words, while the TUN and DNS
 * blocks go through recoveryDecode with defaults to fall back on.
 */
#include "models/clash_config.h"

#include "foundation/recovery/recovery_decode.h"

namespace quorvex {

QString productTunDeviceName() {
  return QStringLiteral("Quorvex");
}

GroupType GroupTypeConfigCodec::read(const Json& j) {
  if (!j.is_string())
    throw JsonReadError({}, QStringLiteral("expected text, got ") + jsonKindName(j));
  const QString text = QString::fromStdString(j.get_ref<const std::string&>());
  if (auto type = groupTypeFromConfigText(text)) return *type;
  throw JsonReadError({},
                      u'`' + text +
                          QStringLiteral("` is not one of the supported values: select, url-test, "
                                         "fallback, load-balance, relay"));
}

Json GroupTypeConfigCodec::write(GroupType type) {
  return Json(groupTypeConfigText(type));
}

Tun decodeTunWithRecovery(const Json& object) {
  // The stored settings stay as they are; the device is filled in a copy.
  Json copy = object;
  // A missing, null or empty device gets the product's name; a device of another type, such as 5,
  // is left for the recovery to deal with.
  if (copy.is_object()) {
    auto device = copy.find("device");
    if (device == copy.end() || device->is_null() ||
        (device->is_string() && device->get_ref<const std::string&>().empty()))
      copy["device"] = productTunDeviceName();
  }
  // The fallback carries the product's name too, as Tun's own default is a different one.
  Tun fallback;
  fallback.device = productTunDeviceName();
  return recoveryDecode<Tun>(copy, QStringLiteral("patchClashConfig.tun"), &Tun::fromJson,
                             {QStringLiteral("route-address")}, fallback);
}

Dns decodeDnsWithRecovery(const Json& object) {
  return recoveryDecode<Dns>(object, QStringLiteral("patchClashConfig.dns"), &Dns::fromJson, {},
                             Dns{});
}

}  // namespace quorvex
