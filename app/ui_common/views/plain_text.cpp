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

}  // namespace quorvex
