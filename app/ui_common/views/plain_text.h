#pragma once
// Labels and tooltips that show their text as written. Qt guesses the format
// of a label's or tooltip's text, so a text that starts with something
// tag-like would be drawn as HTML (pictures of local files included); every
// label of the kit is plain unless a caller asks for rich text with the
// outside part escaped.
//
//   auto* name = plainLabel(profile.label, this);
//   button->setToolTip(plainToolTip(node.name));
#include <QString>

class QLabel;
class QWidget;

namespace quorvex {

QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);
QLabel* plainLabel(QWidget* parent = nullptr);

// A tooltip text that Qt draws literally, line breaks kept (unchanged when
// Qt would not take it for HTML anyway).
QString plainToolTip(const QString& text);
// The same for a long explanation: always drawn as a wrapped paragraph, so
// the tip keeps to a readable width instead of one line across the screen.
QString wrappedToolTip(const QString& text);

// The text with a break opportunity (U+200B) after every 24 characters of a
// run without spaces, so a word-wrapped label breaks an endless word from
// outside instead of growing as wide as the word.
QString wrappableText(const QString& text);

}  // namespace quorvex
