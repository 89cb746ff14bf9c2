#include "ui_common/views/plain_text.h"

#include <QLabel>
#include <QTextDocument>

namespace quorvex {

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

QLabel* plainLabel(QWidget* parent) { return plainLabel(QString(), parent); }

QString plainToolTip(const QString& text) {
  // Only a text Qt would take for HTML needs the escape.
  if (!Qt::mightBeRichText(text)) return text;
  return QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>").arg(text.toHtmlEscaped());
}

QString wrappedToolTip(const QString& text) {
  if (text.isEmpty()) return text;
  // Qt wraps only a tooltip it takes for rich text.
  return QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>").arg(text.toHtmlEscaped());
}

QString wrappableText(const QString& text) {
  constexpr int kLongestRun = 24;
  QString out;
  int run = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    out += c;
    if (c.isSpace() || c.unicode() == 0x200B) {
      run = 0;
      continue;
    }
    // A surrogate pair stays whole.
    if (c.isHighSurrogate()) continue;
    if (++run >= kLongestRun && i + 1 < text.size() && !text[i + 1].isSpace()) {
      out += QChar(0x200B);
      run = 0;
    }
  }
  return out;
}

}  // namespace quorvex
