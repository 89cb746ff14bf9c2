#pragma once
// The three message shapes on the core link: a request written by the
// client, a result read from the core, and an event pushed by the core
// (a result whose id is the empty text).
#include <QString>
#include <optional>
#include <string>

#include "core/core_action.h"
#include "foundation/json/record.h"

namespace quorvex {

struct CoreRequest {
  CoreAction method = CoreAction::message;
  Json data;  // null when the action takes no argument
  QString id;

  // Keys in the order method, data, id.
  Json toJson() const;
  // The JSON text of one line, without the line feed.
  std::string toLine() const;

  // Structural: data objects compare equal whatever their key order.
  QV_VALUE_RECORD(CoreRequest, QV_FIELD(method, "method"), QV_FIELD(data, "data"),
                  QV_FIELD(id, "id"))
};

struct CoreResult {
  CoreAction method = CoreAction::message;
  Json data;
  std::optional<QString> id;  // "" marks a pushed event
  ResultType code = ResultType::success;

  // Throws JsonReadError when method or code cannot be read.
  static CoreResult fromJson(Json object);
  Json toJson() const;
  bool isEvent() const { return id.has_value() && id->isEmpty(); }

  QV_VALUE_RECORD(CoreResult, QV_FIELD(method, "method"), QV_FIELD(data, "data"),
                  QV_FIELD(id, "id"), QV_FIELD(code, "code"))
};

struct CoreEvent {
  CoreEventType type = CoreEventType::log;
  Json data;

  // The object must carry a known type; data is kept as it arrived.
  static CoreEvent fromJson(const Json& object);
  Json toJson() const;

  QV_VALUE_RECORD(CoreEvent, QV_FIELD(type, "type"), QV_FIELD(data, "data"))
};

// The answer of getConfig: the data only on success, the text of the data as
// message on error.
struct CoreConfigAnswer {
  Json data;
  ResultType code = ResultType::success;
  QString message;

  static CoreConfigAnswer fromResult(const CoreResult& result);
  bool operator==(const CoreConfigAnswer&) const = default;
};

// Decimal microseconds since the epoch followed by eight letters a-z.
QString nextRequestSuffix();
// "<action>#<suffix>".
QString newRequestId(CoreAction action);

// The text of a JSON value as a message: a string as it stands, anything
// else as JSON text.
QString jsonText(const Json& value);

}  // namespace quorvex
