/*
 * Scales a byte count by 1024 into the largest fitting unit and trims the number's text.
 */
#include "models/byte_size.h"

#include <cmath>

namespace quorvex {

QString formatOneDecimalTrimmed(double value) {
  QString text = QString::number(value, 'f', 1);
  if (text.contains('.')) {
    while (text.endsWith('0')) text.chop(1);
    if (text.endsWith('.')) text.chop(1);
  }
  return text;
}

ByteSizeText formatByteSize(qint64 bytes) {
  static const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int index = 0;
  // The magnitude decides, so negative counts scale alike; index stops at 4, the last unit, so
  // 2048 TB stays "2048" "TB".
  while (std::abs(value) >= 1024 && index < 4) {
    value /= 1024;
    ++index;
  }
  return {formatOneDecimalTrimmed(value), QString::fromLatin1(units[index])};
}

}  // namespace quorvex
