#include "core/core_messages.h"

#include <QRandomGenerator>
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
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

namespace {

// Identifiers are plain ASCII; anything else goes through the tree.
bool isPlainIdUnit(char32_t c) {
  return c < 0x80 && c != U'"' && c != U'\\' && c >= 0x20;
}

// The fixed frame written out around the data's text.
template <class WriteId>
QByteArray writeFrame(CoreAction method, const Json& data, std::size_t idSize, WriteId writeId) {
  const std::string_view name = enumStoredTexts<CoreAction>[static_cast<std::size_t>(method)];
  static constexpr std::string_view kMethod = R"({"method":")";
  static constexpr std::string_view kData = R"(","data":)";
  static constexpr std::string_view kId = R"(,"id":")";
  static constexpr std::string_view kEnd = R"("})";
  static constexpr std::string_view kNull = "null";
  std::string dumped;
  if (!data.is_null()) dumped = data.dump();
  const std::string_view dataText = data.is_null() ? kNull : std::string_view(dumped);
  const std::size_t total = kMethod.size() + name.size() + kData.size() + dataText.size() +
                            kId.size() + idSize + kEnd.size();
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
  out = writeId(out);
  put(kEnd);
  return line;
}

QByteArray treeLine(CoreAction method, const Json& data, const QString& id) {
  const std::string text = CoreRequest{method, data, id}.toJson().dump();
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QByteArray CoreRequest::encodeLine(CoreAction method, const Json& data, const QString& id) {
  const bool plainId =
      std::all_of(id.cbegin(), id.cend(), [](QChar c) { return isPlainIdUnit(c.unicode()); });
  if (!isEnumMember(method) || !plainId) return treeLine(method, data, id);
  return writeFrame(method, data, static_cast<std::size_t>(id.size()), [&id](char* out) {
    for (const QChar c : id) *out++ = static_cast<char>(c.unicode());
    return out;
  });
}

QByteArray CoreRequest::encodeLine(CoreAction method, const Json& data, const RequestId& requestId) {
  // Made only by makeRequestId: a name, digits and letters, always plain.
  const std::string_view id = requestId.view();
  if (!isEnumMember(method))
    return treeLine(method, data, QString::fromLatin1(id.data(), static_cast<qsizetype>(id.size())));
  return writeFrame(method, data, id.size(),
                    [id](char* out) { return std::copy(id.begin(), id.end(), out); });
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

CoreConfigAnswer CoreConfigAnswer::fromResult(CoreResult&& result) {
  CoreConfigAnswer answer;
  answer.code = result.code;
  if (result.code == ResultType::success)
    answer.data = std::move(result.data);
  else
    answer.message = jsonText(result.data);
  return answer;
}

namespace {

// Eight letters a-z from one 64-bit draw of a generator kept per thread
// and seeded once from the system's: each letter is the whole part of the
// draw's fraction times 26, the rest of it feeds the next (the bias is
// below 2^-50). The letters only set apart calls of the same microsecond.
__extension__ typedef unsigned __int128 Wide;

char* writeLetters(char* out) {
  thread_local quint64 state = QRandomGenerator::system()->generate64();
  // splitmix64
  quint64 z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  for (int i = 0; i < 8; ++i) {
    const Wide scaled = static_cast<Wide>(z) * 26;
    *out++ = static_cast<char>('a' + static_cast<int>(scaled >> 64));
    z = static_cast<quint64>(scaled);
  }
  return out;
}

// The eight decimal digits of n < 10^8, the first at out[0]: the digits
// are split into lanes of a word (4, 2, then 1 per lane) by multiplying
// by reciprocals, which is exact for these ranges.
void writeEightDigits(char* out, std::uint64_t n) {
  static_assert(std::endian::native == std::endian::little, "the first digit is the lowest byte");
  std::uint64_t v = (n / 10000) | ((n % 10000) << 32);
  const std::uint64_t hundreds = ((v * 10486) >> 20) & 0x0000007F0000007FULL;
  v = hundreds | ((v - hundreds * 100) << 16);
  const std::uint64_t tens = ((v * 103) >> 10) & 0x000F000F000F000FULL;
  v = tens | ((v - tens * 10) << 8);
  v += 0x3030303030303030ULL;
  std::memcpy(out, &v, 8);
}

// Decimal, as std::to_chars writes it; the sixteen digits of microseconds
// since 2001 (until 2286) are written eight at a time.
char* writeMicroseconds(char* out, char* limit, qint64 us) {
  constexpr qint64 kLow = 1'000'000'000'000'000;
  if (us >= kLow && us < 10 * kLow && limit - out >= 16) {
    const auto n = static_cast<std::uint64_t>(us);
    writeEightDigits(out, n / 100'000'000);
    writeEightDigits(out + 8, n % 100'000'000);
    return out + 16;
  }
  return std::to_chars(out, limit, us).ptr;
}

}  // namespace

QString nextRequestSuffix() {
  QString suffix = QString::number(appClock().nowUs());
  char letters[8];
  writeLetters(letters);
  suffix += QLatin1StringView(letters, sizeof(letters));
  return suffix;
}

RequestId makeRequestId(CoreAction action) {
  return makeRequestId(action, appClock().nowUs());
}

RequestId makeRequestId(CoreAction action, qint64 nowUs) {
  RequestId id;
  const std::string_view name =
      isEnumMember(action) ? enumMemberNames<CoreAction>[static_cast<std::size_t>(action)]
                           : std::string_view();
  // Written in place: the name, '#', the microseconds, eight letters.
  char* out = std::copy(name.begin(), name.end(), id.bytes_);
  *out++ = '#';
  out = writeMicroseconds(out, id.bytes_ + RequestId::kCapacity - 8, nowUs);
  out = writeLetters(out);
  id.size_ = static_cast<std::uint8_t>(out - id.bytes_);
  return id;
}

QString newRequestId(CoreAction action) {
  return makeRequestId(action).toString();
}

QString jsonText(const Json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  return QString::fromStdString(value.dump());
}

}  // namespace quorvex
