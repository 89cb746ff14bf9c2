#pragma once
// What can still be read of a JSON object that was cut short or overwritten
// from some point on: the members that were complete before the damage,
// inside nested objects too. A list or a plain value that was cut is
// dropped whole; a text member that was cut and held JSON object text
// (settings stored as text) keeps that object's complete members, as text.
//
//   if (auto kept = salvageJsonObjectPrefix(bytes)) entries = *kept;
#include <QByteArray>
#include <optional>

#include "foundation/json/json.h"

namespace quorvex {

// None when the bytes do not begin (after blanks) with an object. Nesting
// deeper than 256 counts as damage.
std::optional<Json> salvageJsonObjectPrefix(const QByteArray& bytes);

}  // namespace quorvex
