#include "api/random_id.h"

#include <QRandomGenerator>

namespace quorvex {

QString randomHexId() {
  const quint32 n = QRandomGenerator::global()->bounded(4294967295U);
  return QStringLiteral("%1").arg(n, 8, 16, QLatin1Char('0')).toUpper();
}

}  // namespace quorvex
