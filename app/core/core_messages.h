#pragma once
// The three message shapes on the core link: a request written by the
// client, a result read from the core, and an event pushed by the core
// (a result whose id is the empty text).
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/core_action.h"
#include "foundation/json/record.h"

namespace quorvex {

// Reading is strict as the catalogue is: a method outside it fails.
struct CoreActionCodec {
  static CoreAction read(const Json& value) { return coreActionFromJson(value); }
  static Json write(CoreAction action) { return enumToJson(action); }
};

// Sent as the number 0 or -1.
struct ResultCodeCodec {
  static ResultType read(const Json& value) { return coreResultCodeFromJson(value); }
  static Json write(ResultType code) { return Json(resultTypeCode(code)); }
};

// Text or null; null stays apart from "" (a pushed event).
struct ResultIdCodec {
  static std::optional<QString> read(const Json& value);
  static Json write(const std::optional<QString>& id);
};

// A request identifier kept as its ASCII bytes in place: every call makes
// one, so it costs no allocation.
class RequestId {
 public:
  // The longest action name, '#', twenty digits and eight letters fit.
  static constexpr std::size_t kCapacity = 64;

  RequestId() = default;
  std::string_view view() const { return {bytes_, size_}; }
  QString toString() const {
    return QString::fromLatin1(bytes_, static_cast<qsizetype>(size_));
  }
  friend bool operator==(const RequestId& a, const RequestId& b) { return a.view() == b.view(); }

 private:
  friend RequestId makeRequestId(CoreAction action, qint64 nowUs);
  char bytes_[kCapacity] = {};
  std::uint8_t size_ = 0;
};

struct CoreRequest {
  CoreAction method = CoreAction::message;
  Json data;  // null when the action takes no argument
  QString id;

  // The JSON text of one line, without the line feed.
  std::string toLine() const;
  // The same text written out directly, with room left for the line feed
  // (no tree is built for the fixed frame). Throws as the tree's text does
  // for data that is not UTF-8.
  static QByteArray encodeLine(CoreAction method, const Json& data, const QString& id);
  // The same for an identifier the link made.
  static QByteArray encodeLine(CoreAction method, const Json& data, const RequestId& id);

  // Structural: data objects compare equal whatever their key order.
  QV_RECORD(CoreRequest, QV_FIELD(method, "method"), QV_FIELD(data, "data"), QV_FIELD(id, "id"))
};

struct CoreResult {
  CoreAction method = CoreAction::message;
  Json data;
  std::optional<QString> id;  // "" marks a pushed event
  ResultType code = ResultType::success;

  // Throws JsonReadError when method or code cannot be read.
  static CoreResult fromJson(Json object);
  Json toJson() const { return rec::writeRecord(*this); }
  bool isEvent() const { return id.has_value() && id->isEmpty(); }

  // data is taken by fromJson itself, moved rather than copied.
  QV_VALUE_RECORD(CoreResult, QV_FIELD(method, "method", rec::codec<CoreActionCodec>),
                  QV_FIELD(data, "data", rec::noRead),
                  QV_FIELD(id, "id", rec::codec<ResultIdCodec>),
                  QV_FIELD(code, "code", rec::codec<ResultCodeCodec>))
};

struct CoreEvent {
  CoreEventType type = CoreEventType::log;
  Json data;

  // The object must carry a known type; data is kept as it arrived.
  static CoreEvent fromJson(const Json& object);
  Json toJson() const { return rec::writeRecord(*this); }

  QV_VALUE_RECORD(CoreEvent, QV_FIELD(type, "type"), QV_FIELD(data, "data"))
};

// The answer of getConfig: the data only on success, the text of the data as
// message on error.
struct CoreConfigAnswer {
  Json data;
  ResultType code = ResultType::success;
  QString message;

  static CoreConfigAnswer fromResult(const CoreResult& result);
  // The same, taking the data: a large configuration is not copied.
  static CoreConfigAnswer fromResult(CoreResult&& result);
  bool operator==(const CoreConfigAnswer&) const = default;
};

// Decimal microseconds since the epoch followed by eight letters a-z.
QString nextRequestSuffix();

// "<action>#<suffix>".
RequestId makeRequestId(CoreAction action);
// The same at a time the caller read already.
RequestId makeRequestId(CoreAction action, qint64 nowUs);
QString newRequestId(CoreAction action);

// The text of a JSON value as a message: a string as it stands, anything
// else as JSON text.
QString jsonText(const Json& value);

}  // namespace quorvex
