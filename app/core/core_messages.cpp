#include "core/core_messages.h"

#include <QRandomGenerator>
#include <utility>

#include "foundation/async/clock.h"

namespace quorvex {

namespace {

// The method (or type) must be present; a missing one fails as the
// catalogue's reader fails for null.
template <class Read>
void requirePresent(const Json& object, const char* key, Read read) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) read(Json());
}

// The failures of the method, type and code read as the catalogue gives
// them, without the key in front; only the id's names its key.
template <class Message>
Message readMessage(const Json& object) {
  try {
    return rec::readRecord<Message>(object);
  } catch (const JsonReadError& e) {
    if (e.path() == QStringLiteral("id")) throw;
    throw JsonReadError({}, e.message());
  }
}

}  // namespace

std::optional<QString> ResultIdCodec::read(const Json& value) {
  if (!value.is_string())
    throw JsonReadError({}, QStringLiteral("expected text or null, got ") + jsonKindName(value));
  return QString::fromStdString(value.get_ref<const std::string&>());
}

Json ResultIdCodec::write(const std::optional<QString>& id) {
  return id ? Json(id->toStdString()) : Json();
}

std::string CoreRequest::toLine() const {
  return toJson().dump();
}

CoreResult CoreResult::fromJson(Json object) {
  if (!object.is_object())
    throw JsonReadError({},
                        QStringLiteral("a core result must be a map, got ") + jsonKindName(object));
  requirePresent(object, "method", coreActionFromJson);
  // Moved, not copied: a proxies answer can be megabytes.
  Json data;
  if (auto it = object.find("data"); it != object.end()) data = std::exchange(*it, Json());
  CoreResult result = readMessage<CoreResult>(object);
  result.data = std::move(data);
  return result;
}

CoreEvent CoreEvent::fromJson(const Json& object) {
  if (!object.is_object())
    throw JsonReadError(
        {}, QStringLiteral("the data of a core event must be a map, got ") + jsonKindName(object));
  requirePresent(object, "type", enumFromJson<CoreEventType>);
  return readMessage<CoreEvent>(object);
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
