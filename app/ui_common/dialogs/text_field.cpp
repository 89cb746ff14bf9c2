/*
 * Lays out an optional label, a plain text box, and an error line beside a counter. Each change of
 * the text runs one handler that enforces the hard limit, refits the height, updates the counter
 * and then emits textEdited, so listeners read the text already cut. Enter is caught by an event
 * filter and becomes submitted, while validation runs only when a caller asks for it.
 */
#include "ui_common/dialogs/text_field.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QStyle>
#include <QTextBlock>
#include <QVBoxLayout>

#include "ui_common/theme/theme.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

DialogTextField::DialogTextField(const QString& initial, Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  if (options_.label) {
    auto* label = plainLabel(*options_.label, this);
    label->setFont(Theme::current().font(TextRole::bodySmall));
    label->setProperty("textRole", QStringLiteral("muted"));
    column->addWidget(label);
  }
  edit_ = new QPlainTextEdit(this);
  // Tab moves on to the next control instead of typing a tab character.
  edit_->setTabChangesFocus(true);
  edit_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  edit_->setFont(Theme::current().font(TextRole::bodyLarge));
  edit_->setPlainText(initial);
  if (options_.hint) edit_->setPlaceholderText(*options_.hint);
  edit_->installEventFilter(this);
  column->addWidget(edit_);
  auto* under = new QHBoxLayout;
  error_ = plainLabel(this);
  error_->setProperty("textRole", QStringLiteral("error"));
  error_->setFont(Theme::current().font(TextRole::bodySmall));
  error_->setWordWrap(true);
  error_->hide();
  counter_ = plainLabel(this);
  counter_->setProperty("textRole", QStringLiteral("muted"));
  counter_->setFont(Theme::current().font(TextRole::bodySmall));
  counter_->setVisible(options_.maxLength.has_value());
  under->addWidget(error_, 1);
  under->addStretch(0);
  under->addWidget(counter_, 0, Qt::AlignRight | Qt::AlignTop);
  column->addLayout(under);
  // Connected after the initial text is set, so filling the field emits no textEdited. An initial
  // text over the hard limit therefore stays whole until the first change.
  connect(edit_, &QPlainTextEdit::textChanged, this, [this] {
    if (options_.hardLimit && edit_->toPlainText().size() > *options_.hardLimit) {
      // Without the blocker, setting the cut text would enter this handler again and emit
      // textEdited twice. With a limit of 5, "abcdefg" becomes "abcde"; setPlainText puts the
      // cursor at the start, so it is moved back to the end.
      QSignalBlocker block(edit_);
      edit_->setPlainText(edit_->toPlainText().left(*options_.hardLimit));
      edit_->moveCursor(QTextCursor::End);
    }
    fitHeight();
    updateCounter();
    emit textEdited();
  });
  // The handler has not run for the initial text, so height and counter are set once here.
  fitHeight();
  updateCounter();
  setMinimumWidth(300);
}

void DialogTextField::setText(const QString& text) { edit_->setPlainText(text); }

void DialogTextField::fitHeight() {
  const QFontMetrics fm(edit_->font());
  // A plain text document reports its height in lines, not pixels. With 1 to 5 lines allowed, 3
  // wrapped lines give 3 and 9 give 5; beyond that the box scrolls.
  const int lines = std::clamp(int(edit_->document()->size().height()), options_.minLines, options_.maxLines);
  const QMargins m = edit_->contentsMargins();
  edit_->setFixedHeight(lines * fm.lineSpacing() + m.top() + m.bottom() + 2 * int(edit_->document()->documentMargin()) + 18);
}

void DialogTextField::updateCounter() {
  if (options_.maxLength) counter_->setText(QStringLiteral("%1/%2").arg(text().size()).arg(*options_.maxLength));
}

bool DialogTextField::validate(const TextValidator& validator) {
  // An empty validator counts as valid and clears an error shown earlier.
  const std::optional<QString> error = validator ? validator(text()) : std::nullopt;
  error_->setText(error.value_or(QString()));
  error_->setVisible(error.has_value());
  edit_->setProperty("invalid", error.has_value());
  // Style sheet rules that test a dynamic property are not evaluated again when it changes, so the
  // box is polished anew.
  edit_->style()->unpolish(edit_);
  edit_->style()->polish(edit_);
  return !error;
}

// isVisible also requires the parents to be shown, so this is empty while the dialog is hidden,
// even after a failed validate.
QString DialogTextField::errorText() const { return error_->isVisible() ? error_->text() : QString(); }

bool DialogTextField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Shift+Enter passes through and breaks the line. Enter with another modifier, such as Ctrl,
    // still submits, and the event is consumed so that no newline is typed.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier)) {
      emit submitted();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace quorvex
