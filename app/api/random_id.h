#pragma once
#include <QString>

namespace quorvex {

// 8 upper-case hexadecimal digits of a random number below 4294967295.
QString randomHexId();

}  // namespace quorvex
