#include "core/core_action.h"

namespace quorvex {

QString coreActionName(CoreAction action) {
  return memberName(action);
}

CoreAction coreActionByName(const QString& name) {
  return enumFromJson<CoreAction>(Json(name.toStdString()));
}

CoreAction coreActionFromJson(const Json& value) {
  return enumFromJson<CoreAction>(value);
}

CoreResultCode coreResultCodeFromJson(const Json& value) {
  if (value.is_null()) return CoreResultCode::success;
  if (value.is_number_integer()) {
    const auto n = value.get<long long>();
    if (n == 0) return CoreResultCode::success;
    if (n == -1) return CoreResultCode::error;
  }
  throw JsonReadError({}, u'`' + QString::fromStdString(value.dump()) +
                              QStringLiteral("` is not one of the supported values: 0, -1"));
}

int coreResultCodeNumber(CoreResultCode code) {
  return code == CoreResultCode::success ? 0 : -1;
}

}  // namespace quorvex
