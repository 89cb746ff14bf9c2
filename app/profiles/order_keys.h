#pragma once
// Order keys of rule links: fractional indexing with base-62 digits and a
// variable-length integer part. Comparing two keys as plain texts gives
// their order, so moving one rule rewrites only that rule's key.
//
//   QString k = OrderKeyGenerator::instance().keyBetween(prev, next);
#include <QString>
#include <optional>
#include <stdexcept>

namespace quorvex {

// An input the key scheme cannot place; the message says which.
class OrderKeyError : public std::invalid_argument {
 public:
  explicit OrderKeyError(const QString& message);
  QString message() const { return QString::fromUtf8(what()); }
};

class OrderKeyGenerator {
 public:
  static const OrderKeyGenerator& instance();

  // A key strictly between lower and upper (either may be absent); "a0"
  // when both are. Throws OrderKeyError on an invalid input.
  QString keyBetween(const std::optional<QString>& lower,
                     const std::optional<QString>& upper) const;
};

}  // namespace quorvex
