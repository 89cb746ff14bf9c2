#pragma once
#include <QtGlobal>

namespace quorvex::core_detail {

// The number of UTF-16 code units of well-formed UTF-8, or -1 when the bytes
// are malformed (bad lead or continuation bytes, overlong forms, surrogates,
// code points above U+10FFFF, a sequence cut off at the end).
qsizetype utf16LengthOfUtf8(const char* data, qsizetype size);

}  // namespace quorvex::core_detail
