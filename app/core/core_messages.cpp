#include "core/core_messages.h"

#include <QRandomGenerator>
#include <algorithm>
#include <charconv>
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
  const QByteArray line = encodeLine(method, data, id);
  return std::string(line.constData(), static_cast<std::size_t>(line.size()));
}

QByteArray CoreRequest::encodeLine(CoreAction method, const Json& data, const QString& id) {
  // Identifiers are plain ASCII; anything else goes through the tree.
  const bool plainId = std::all_of(id.cbegin(), id.cend(), [](QChar c) {
    return c.unicode() < 0x80 && c != u'"' && c != u'\\' && c.unicode() >= 0x20;
  });
  if (!isEnumMember(method) || !plainId) {
    const std::string text = CoreRequest{method, data, id}.toJson().dump();
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
  }
  const std::string_view name = enumStoredTexts<CoreAction>[static_cast<std::size_t>(method)];
  const std::string dataText = data.is_null() ? std::string("null") : data.dump();
  static constexpr std::string_view kMethod = R"({"method":")";
  static constexpr std::string_view kData = R"(","data":)";
  static constexpr std::string_view kId = R"(,"id":")";
  static constexpr std::string_view kEnd = R"("})";
  const std::size_t total = kMethod.size() + name.size() + kData.size() + dataText.size() +
                            kId.size() + static_cast<std::size_t>(id.size()) + kEnd.size();
  QByteArray line;
  line.reserve(static_cast<qsizetype>(total) + 1);
  line.resize(static_cast<qsizetype>(total));
  char* out = line.data();
  auto put = [&out](std::string_view part) { out = std::copy(part.begin(), part.end(), out); };
  put(kMethod);
  put(name);
  put(kData);
  put(dataText);
  put(kId);
  for (const QChar c : id) *out++ = static_cast<char>(c.unicode());
  put(kEnd);
  return line;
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

namespace {

// One of a-z from one random draw, as bounded(26) maps it; the letters of
// an identifier come from one draw of eight.
QChar letterOf(quint32 draw) {
  return QChar(u'a' + static_cast<char16_t>((quint64{draw} * 26) >> 32));
}

}  // namespace

QString nextRequestSuffix() {
  QString suffix = QString::number(appClock().nowUs());
  quint32 draws[8];
  QRandomGenerator::global()->fillRange(draws);
  for (const quint32 draw : draws) suffix += letterOf(draw);
  return suffix;
}

QString newRequestId(CoreAction action) {
  const QString name = coreActionName(action);
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof(digits), appClock().nowUs());
  const auto digitCount = static_cast<qsizetype>(written.ptr - digits);
  quint32 draws[8];
  QRandomGenerator::global()->fillRange(draws);
  // Written in place: the name, '#', the microseconds, eight letters.
  QString id(name.size() + 1 + digitCount + 8, Qt::Uninitialized);
  QChar* out = id.data();
  out = std::copy(name.cbegin(), name.cend(), out);
  *out++ = u'#';
  for (qsizetype i = 0; i < digitCount; ++i) *out++ = QLatin1Char(digits[i]);
  for (const quint32 draw : draws) *out++ = letterOf(draw);
  return id;
}

QString jsonText(const Json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  return QString::fromStdString(value.dump());
}

}  // namespace quorvex
