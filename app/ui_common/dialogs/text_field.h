#pragma once
// A text field of the dialogs: label, hint, a box that grows from its least
// to its most lines, a character counter that reports (never blocks) a
// limit, and the error line under it.
#include <QPlainTextEdit>
#include <QWidget>
#include <optional>

#include "ui_common/dialogs/validation.h"

class QLabel;

namespace quorvex {

class DialogTextField : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    std::optional<QString> label;
    std::optional<QString> hint;
    std::optional<int> maxLength;  // counter only
    std::optional<int> hardLimit;  // typing stops here
    int minLines = 1;
    int maxLines = 5;
  };

  DialogTextField(const QString& initial, Options options, QWidget* parent = nullptr);

  QString text() const { return edit_->toPlainText(); }
  void setText(const QString& text);
  QPlainTextEdit* edit() const { return edit_; }
  QLabel* errorLabel() const { return error_; }
  QLabel* counterLabel() const { return counter_; }

  // Shows the validator's answer under the field; true when valid.
  bool validate(const TextValidator& validator);
  QString errorText() const;

 signals:
  void textEdited();
  void submitted();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fitHeight();
  void updateCounter();
  Options options_;
  QPlainTextEdit* edit_;
  QLabel* error_;
  QLabel* counter_;
};

}  // namespace quorvex
