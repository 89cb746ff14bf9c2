#pragma once
#include <QtGlobal>

namespace quorvex::core_detail {

// The number of UTF-16 code units of well-formed UTF-8, or -1 when the bytes
// are malformed (bad lead or continuation bytes, overlong forms, surrogates,
// code points above U+10FFFF, a sequence cut off at the end).
qsizetype utf16LengthOfUtf8(const char* data, qsizetype size);

// The UTF-16 of well-formed UTF-8 (as above) written at `out`, which has
// room for `size` units: the units written, or -1 when the bytes are
// malformed (then `out` holds anything).
qsizetype utf16FromUtf8(const char* data, qsizetype size, char16_t* out);

}  // namespace quorvex::core_detail
