#pragma once
// A byte count as the client shows it: 1536 -> "1.5" "KB".
#include <QString>
#include <QtGlobal>

namespace quorvex {

struct ByteSizeText {
  QString number;  // at most one decimal, trailing zeros cut
  QString unit;    // B, KB, MB, GB or TB
  QString text() const { return number + unit; }
  QString spaced() const { return number + u' ' + unit; }
  bool operator==(const ByteSizeText&) const = default;
};

ByteSizeText formatByteSize(qint64 bytes);
// One decimal place, trailing zeros and point removed: 1.0 -> "1".
QString formatOneDecimalTrimmed(double value);

}  // namespace quorvex
