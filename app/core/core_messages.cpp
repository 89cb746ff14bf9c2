#include "core/core_messages.h"

#include <QRandomGenerator>

#include "foundation/async/clock.h"

namespace quorvex {

Json CoreRequest::toJson() const {
  Json out = Json::object();
  out["method"] = enumToJson(method);
  out["data"] = data;
  out["id"] = id.toStdString();
  return out;
}

std::string CoreRequest::toLine() const {
  return toJson().dump();
}

CoreResult CoreResult::fromJson(Json object) {
  if (!object.is_object())
    throw JsonReadError({},
                        QStringLiteral("a core result must be a map, got ") + jsonKindName(object));
  CoreResult result;
  auto method = object.find("method");
  result.method = coreActionFromJson(method == object.end() ? Json() : *method);
  auto id = object.find("id");
  if (id != object.end() && id->is_string())
    result.id = QString::fromStdString(id->get_ref<const std::string&>());
  else if (id != object.end() && !id->is_null())
    throw JsonReadError(QStringLiteral("id"),
                        QStringLiteral("expected text or null, got ") + jsonKindName(*id));
  auto code = object.find("code");
  result.code = coreResultCodeFromJson(code == object.end() ? Json() : *code);
  // Moved, not copied: a proxies answer can be megabytes.
  auto data = object.find("data");
  if (data != object.end()) result.data = std::move(*data);
  return result;
}

Json CoreResult::toJson() const {
  Json out = Json::object();
  out["method"] = enumToJson(method);
  out["data"] = data;
  out["id"] = id ? Json(id->toStdString()) : Json();
  out["code"] = resultTypeCode(code);
  return out;
}

CoreEvent CoreEvent::fromJson(const Json& object) {
  if (!object.is_object())
    throw JsonReadError(
        {}, QStringLiteral("the data of a core event must be a map, got ") + jsonKindName(object));
  CoreEvent event;
  auto type = object.find("type");
  event.type = enumFromJson<CoreEventType>(type == object.end() ? Json() : *type);
  auto data = object.find("data");
  if (data != object.end()) event.data = *data;
  return event;
}

Json CoreEvent::toJson() const {
  Json out = Json::object();
  out["type"] = enumToJson(type);
  out["data"] = data;
  return out;
}

CoreConfigAnswer CoreConfigAnswer::fromResult(const CoreResult& result) {
  CoreConfigAnswer answer;
  answer.code = result.code;
  if (result.code == ResultType::success)
    answer.data = result.data;
  else
    answer.message = jsonText(result.data);
  return answer;
}

QString nextRequestSuffix() {
  QString suffix = QString::number(appClock().nowUs());
  auto* random = QRandomGenerator::global();
  for (int i = 0; i < 8; ++i) suffix += QChar(u'a' + static_cast<char16_t>(random->bounded(26)));
  return suffix;
}

QString newRequestId(CoreAction action) {
  return coreActionName(action) + u'#' + nextRequestSuffix();
}

QString jsonText(const Json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  return QString::fromStdString(value.dump());
}

}  // namespace quorvex
