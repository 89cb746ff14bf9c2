/*
 * Cuts a string into emoji and plain runs with one regular expression, then joins the runs into
 * rich text where emoji runs carry their own font family. Put end to end, the runs give back the
 * input. The label itself holds HTML, so the source string is kept beside it for plainText().
 */
#include "ui_common/views/emoji_text.h"

#include <QRegularExpression>

#include "ui_common/theme/theme.h"

namespace quorvex {

namespace {
const QRegularExpression& emojiSequencePattern() {
  static const QString element = QStringLiteral(
      "(?:[\\x{1F000}-\\x{1FAFF}\\x{2600}-\\x{27BF}\\x{2300}-\\x{23FF}\\x{2B00}-\\x{2BFF}\\x{2190}-\\x{21FF}"
      "\\x{25A0}-\\x{25FF}\\x{2934}\\x{2935}\\x{3030}\\x{303D}\\x{3297}\\x{3299}\\x{00A9}\\x{00AE}\\x{203C}"
      "\\x{2049}\\x{2122}\\x{2139}\\x{24C2}](?:\\x{FE0F}|[\\x{1F3FB}-\\x{1F3FF}])?[\\x{1F3FB}-\\x{1F3FF}]?)");
  // The flag alternatives must come before the single element: their code points also lie in its
  // first range, so a flag would otherwise be matched in pieces.
  static const QRegularExpression pattern(
      QStringLiteral("\\x{1F3F4}[\\x{E0020}-\\x{E007E}]+\\x{E007F}"  // tag flags
                     "|[\\x{1F1E6}-\\x{1F1FF}]{2}"                  // country flags
                     "|[#*0-9]\\x{FE0F}?\\x{20E3}"                   // keycaps
                     "|") +
      element + QStringLiteral("(?:\\x{200D}") + element + QStringLiteral(")*"));
  return pattern;
}
}  // namespace

QList<TextRun> splitEmojiRuns(const QString& text) {
  QList<TextRun> runs;
  qsizetype position = 0;
  for (auto it = emojiSequencePattern().globalMatch(text); it.hasNext();) {
    const auto m = it.next();
    // For "AB", a country flag and "C", the match spans UTF-16 units 2 to 6, giving "AB", the flag
    // and then "C" from 6.
    if (m.capturedStart() > position) runs << TextRun{text.mid(position, m.capturedStart() - position), false};
    runs << TextRun{m.captured(), true};
    position = m.capturedEnd();
  }
  if (position < text.size()) runs << TextRun{text.mid(position), false};
  return runs;
}

EmojiText::EmojiText(const QString& text, const QFont& font, int maxLines, QWidget* parent) : QLabel(parent) {
  setFont(font);
  setTextFormat(Qt::RichText);
  setWordWrap(maxLines > 1);
  if (maxLines > 0) setMaximumHeight(QFontMetrics(font).lineSpacing() * maxLines + 2);
  setEmojiText(text);
}

void EmojiText::setEmojiText(const QString& text) {
  text_ = text;
  QString html;
  // Both branches escape the run, so a name containing "<b>" is shown as typed and not read as
  // markup.
  for (const TextRun& run : splitEmojiRuns(text)) {
    if (run.emoji)
      html += QStringLiteral("<span style=\"font-family:'%1'\">%2</span>")
                  .arg(QLatin1String(kEmojiFontFamily), run.text.toHtmlEscaped());
    else
      html += run.text.toHtmlEscaped();
  }
  setText(html);
  setToolTip(QString());
}

}  // namespace quorvex
