/*
 * Builds text keys that sort between two given keys, so an item can be placed without renumbering
 * its neighbours. A key is an integer part, whose first character fixes its length, followed by an
 * optional fraction. keyBetween validates its inputs, then prefers a short whole-integer key and
 * falls back to midpointDigits to lengthen the fraction when no integer fits. All of it relies on
 * plain text comparison matching key order.
 */
#include "profiles/order_keys.h"

namespace quorvex {

namespace {

// The digits stand in ascending character code order. Reordering them would break the match
// between digit value and text comparison.
const QString kDigits =
    QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
const QString kSmallestInteger = QStringLiteral("A00000000000000000000000000");

[[noreturn]] void fail(const QString& message) { throw OrderKeyError(message); }

int digitValue(QChar c) { return static_cast<int>(kDigits.indexOf(c)); }

// The length includes the head: 'a' gives 2 and 'z' 27, while 'Z' gives 2 and 'A' 27. Longer parts
// therefore sort further out on both sides, with "Zz" just below "a0".
int integerPartLength(QChar head) {
  const char16_t c = head.unicode();
  if (c >= u'a' && c <= u'z') return c - 95;
  if (c >= u'A' && c <= u'Z') return 92 - c;
  fail(QStringLiteral("Invalid order key head: %1").arg(head));
}

QString integerPartOf(const QString& key) {
  if (key.isEmpty()) fail(QStringLiteral("Invalid order key: %1").arg(key));
  const int n = integerPartLength(key.front());
  if (key.size() < n) fail(QStringLiteral("Invalid order key: %1").arg(key));
  return key.left(n);
}

void validateIntegerPart(const QString& integer) {
  if (integer.isEmpty() || integer.size() != integerPartLength(integer.front()))
    fail(QStringLiteral("Invalid integer part of order key: %1").arg(integer));
}

// The bare smallest integer is refused because no key could be placed below it. A fraction ending
// in '0' is refused because nothing sorts between a text and the same text with '0' appended.
void validateOrderKey(const QString& key) {
  if (key == kSmallestInteger) fail(QStringLiteral("Invalid order key: %1").arg(key));
  const QString fraction = key.mid(integerPartOf(key).size());
  if (!fraction.isEmpty() && fraction.back() == u'0')
    fail(QStringLiteral("Invalid order key: %1").arg(key));
}

// Adds one with carry from the right: "a9" becomes "aA". No value means the largest integer was
// reached.
std::optional<QString> incrementIntegerPart(const QString& x) {
  validateIntegerPart(x);
  const QChar head = x.front();
  QString digits = x.mid(1);
  bool carry = true;
  for (qsizetype i = digits.size() - 1; carry && i >= 0; --i) {
    const int d = digitValue(digits[i]) + 1;
    if (d == 62) {
      digits[i] = u'0';
    } else {
      digits[i] = kDigits[d];
      carry = false;
    }
  }
  if (!carry) return QString(head) + digits;
  if (head == u'Z') return QStringLiteral("a0");
  if (head == u'z') return std::nullopt;
  // The carry ran off the left end, so the head moves on and the length follows it: "az" becomes
  // "b00", one digit more, but "Yzz" becomes "Z0", one digit less.
  const QChar next(head.unicode() + 1);
  if (next > u'a')
    digits.append(u'0');
  else
    digits.chop(1);
  return QString(next) + digits;
}

// Mirror of the increment: "b00" becomes "az", "a0" becomes "Zz" and "Z0" becomes "Yzz". No value
// means there is no smaller integer.
std::optional<QString> decrementIntegerPart(const QString& x) {
  validateIntegerPart(x);
  const QChar head = x.front();
  QString digits = x.mid(1);
  bool borrow = true;
  for (qsizetype i = digits.size() - 1; borrow && i >= 0; --i) {
    const int d = digitValue(digits[i]) - 1;
    if (d == -1) {
      digits[i] = u'z';
    } else {
      digits[i] = kDigits[d];
      borrow = false;
    }
  }
  if (!borrow) return QString(head) + digits;
  if (head == u'a') return QStringLiteral("Zz");
  if (head == u'A') return std::nullopt;
  const QChar previous(head.unicode() - 1);
  if (previous < u'Z')
    digits.append(u'z');
  else
    digits.chop(1);
  return QString(previous) + digits;
}

// Finds a fraction between low and high, where an empty low counts as zero and an absent high as
// no upper limit. With "V" and no high it takes digit (31 + 62 + 1) / 2 = 47, which is "l".
QString midpointDigits(const QString& low, const std::optional<QString>& high) {
  if (high && !(low < *high))
    fail(QStringLiteral("Second order key must be greater than the first: %1, %2").arg(low, *high));
  if ((!low.isEmpty() && low.back() == u'0') ||
      (high && !high->isEmpty() && high->back() == u'0'))
    fail(QStringLiteral("Trailing zeros are not allowed: %1, %2")
             .arg(low, high ? *high : QStringLiteral("null")));
  if (high) {
    // A shared prefix is copied and the rest solved by recursion, with low padded by zeros: "" and
    // "01" share "0", leaving "" and "1", and the result is "00V".
    qsizetype n = 0;
    while (n < high->size() && (n < low.size() ? low[n] : QChar(u'0')) == (*high)[n]) ++n;
    if (n > 0) return high->left(n) + midpointDigits(low.mid(n), high->mid(n));
  }
  const int dLow = low.isEmpty() ? 0 : digitValue(low.front());
  const int dHigh = !high || high->isEmpty() ? 62 : digitValue(high->front());
  if (dHigh - dLow > 1) return QString(kDigits[(dLow + dHigh + 1) / 2]);
  // The first digits are neighbours. A longer high can be cut to its first digit, as "1" and "25"
  // give "2"; otherwise low's digit is kept and the search goes on without an upper limit, as "1"
  // and "2" give "1V".
  if (high && high->size() > 1) return high->left(1);
  // A digit outside the alphabet counts as -1 and has no character of its own.
  const QString lowDigit = dLow >= 0 ? QString(kDigits[dLow]) : low.left(1);
  return lowDigit + midpointDigits(low.mid(1), std::nullopt);
}

}  // namespace

OrderKeyError::OrderKeyError(const QString& message)
    : std::invalid_argument(message.toStdString()) {}

const OrderKeyGenerator& OrderKeyGenerator::instance() {
  static const OrderKeyGenerator generator;
  return generator;
}

QString OrderKeyGenerator::keyBetween(const std::optional<QString>& lower,
                                      const std::optional<QString>& upper) const {
  if (lower) validateOrderKey(*lower);
  if (upper) validateOrderKey(*upper);
  if (lower && upper && !(*lower < *upper))
    fail(QStringLiteral("Second order key must be greater than the first: %1, %2")
             .arg(*lower, *upper));
  if (!lower && !upper) return QStringLiteral("a0");
  if (!lower) {
    const QString ib = integerPartOf(*upper);
    const QString fb = upper->mid(ib.size());
    // No integer lies below this one, so the new key has to go into the fraction. Validation has
    // already ensured that this fraction is not empty.
    if (ib == kSmallestInteger) return ib + midpointDigits(QString(), fb);
    // Dropping a fraction is enough to sort lower: "a5V" gives "a5". An upper of "a5" has none to
    // drop and gives "a4".
    if (ib < *upper) return ib;
    const auto below = decrementIntegerPart(ib);
    if (!below) fail(QStringLiteral("Invalid order key: %1").arg(*upper));
    return *below;
  }
  const QString ia = integerPartOf(*lower);
  const QString fa = lower->mid(ia.size());
  if (!upper) {
    // Appending moves to the next integer, so "a1V" gives "a2"; the fraction grows only once the
    // integers run out.
    if (auto above = incrementIntegerPart(ia)) return *above;
    return ia + midpointDigits(fa, std::nullopt);
  }
  const QString ib = integerPartOf(*upper);
  const QString fb = upper->mid(ib.size());
  if (ia == ib) return ia + midpointDigits(fa, fb);
  // "a1" and "a3" give "a2". For "a1" and "a2" the next integer is not below upper, so the
  // fraction of lower is extended instead, giving "a1V".
  const auto i = incrementIntegerPart(ia);
  if (i && *i < *upper) return *i;
  return ia + midpointDigits(fa, std::nullopt);
}

}  // namespace quorvex
