#pragma once
// Small text forms shared by the log lines of system proxy and TUN control.
#include <QString>

namespace quorvex {

inline QString boolText(bool value) {
  return value ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace quorvex
