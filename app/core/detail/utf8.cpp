/*
 * Checks UTF-8 strictly and turns it into UTF-16, either counting the units or writing them. Both
 * public functions take ASCII bytes directly and hand every other lead byte to one shared decoder,
 * so they refuse the same input. No state is kept between calls.
 */
#include "core/detail/utf8.h"

#include <cstdint>
#include <cstring>

namespace quorvex::core_detail {

namespace {

// The code point of the multi-byte sequence at p[i] and the sequence's
// length; 0 for a malformed one (a bad lead or follower, cut short,
// overlong, a surrogate, past U+10FFFF).
inline int sequenceAt(const unsigned char* p, qsizetype i, qsizetype size, unsigned& cp) {
  const unsigned char lead = p[i];
  int extra;
  // C0 and C1 could only begin overlong forms; refusing them here is why the range test below
  // skips two-byte sequences.
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    cp = lead & 0x07;
  } else {
    return 0;
  }
  // Must come before the followers are read: E2 82 at the end leaves 2 bytes, not more than extra
  // = 2, so it is refused.
  if (size - i <= extra) return 0;
  for (int k = 1; k <= extra; ++k) {
    const unsigned char c = p[i + k];
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return extra + 1;
}

}  // namespace

qsizetype utf16LengthOfUtf8(const char* data, qsizetype size) {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  qsizetype units = 0;
  qsizetype i = 0;
  while (i < size) {
    const unsigned char lead = p[i];
    if (lead < 0x80) {
      ++i;
      ++units;
      continue;
    }
    unsigned cp;
    const int length = sequenceAt(p, i, size, cp);
    if (length == 0) return -1;
    const int extra = length - 1;
    units += extra == 3 ? 2 : 1;
    i += extra + 1;
  }
  return units;
}

qsizetype utf16FromUtf8(const char* data, qsizetype size, char16_t* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  char16_t* const start = out;
  qsizetype i = 0;
  while (i < size) {
    // Names are mostly ASCII between their few other letters: eight at a time.
    while (size - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, sizeof word);
      // One high bit per byte, so byte order doesn't matter. Nothing is consumed on a hit; the
      // code below steps to the non-ASCII byte.
      if (word & 0x8080808080808080ULL) break;
      for (int k = 0; k < 8; ++k) out[k] = p[i + k];
      out += 8;
      i += 8;
    }
    if (i == size) break;
    const unsigned char lead = p[i];
    if (lead < 0x80) {
      *out++ = lead;
      ++i;
      continue;
    }
    unsigned cp;
    const int length = sequenceAt(p, i, size, cp);
    if (length == 0) return -1;
    const int extra = length - 1;
    if (extra == 3) {
      // U+1F600 becomes 0xF600, which splits into 0x3D and 0x200, giving D83D DE00. Four bytes
      // yield two units, so `size` units suffice.
      cp -= 0x10000;
      *out++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *out++ = static_cast<char16_t>(cp);
    }
    i += extra + 1;
  }
  return out - start;
}

}  // namespace quorvex::core_detail
