#pragma once
// Readers of what a subscription answer says about itself: the usage in the
// "subscription-userinfo" header or the service's JSON, and the file name in
// a "content-disposition" header. The file name is display text only (a
// profile's label), never part of a path.
#include <QString>
#include <optional>
#include <stdexcept>

#include "foundation/json/json.h"
#include "models/profile.h"

namespace quorvex {

// A header value these readers cannot take.
class SubscriptionHeaderError : public std::runtime_error {
 public:
  explicit SubscriptionHeaderError(const QString& message);
};

// Absent header: all four zero. Keys are case-sensitive; a number that is
// not a plain decimal integer reads as 0. Empty parts are skipped; a part
// with text but no "=" throws (the answer is not a usage header).
SubscriptionInfo parseSubscriptionUserinfo(const std::optional<QString>& value);

// "filename*" (RFC 5987, charset ignored) wins over "filename"; none when
// neither is there. A bad percent sequence throws.
std::optional<QString> filenameFromContentDisposition(const std::optional<QString>& value);

// The service's usage object; none when the value is not an object (the
// caller keeps the previous usage). Missing or null numbers are 0, numbers
// are truncated.
std::optional<SubscriptionInfo> readUsageFromJson(const Json& value);

// {"upload", "download", "total", "expire"} in that order.
Json subscriptionInfoToJson(const SubscriptionInfo& info);

}  // namespace quorvex
