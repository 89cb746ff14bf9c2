#pragma once
// Text from outside (service answers, profile and node names) before a
// screen shows it.
//
//   title = withoutBidiControls(answerTitle);
#include <QString>

namespace quorvex {

// The embedding, override and isolate controls (U+202A–U+202E,
// U+2066–U+2069): text from outside could use them to show itself in
// another order than it is read, so they never reach the screen.
bool isBidiControl(char32_t c);
QString withoutBidiControls(QString text);

}  // namespace quorvex
