#include "foundation/text/outside_text.h"

namespace quorvex {

bool isBidiControl(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

QString withoutBidiControls(QString text) {
  // All of them are single UTF-16 units.
  text.removeIf([](QChar c) { return isBidiControl(c.unicode()); });
  return text;
}

}  // namespace quorvex
