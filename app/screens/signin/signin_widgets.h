#pragma once
// The pieces the gate screens and sign-in pages share (with the kit's
// buttons and role labels): the product mark, a centred column with a width cap, a form field
// with its error beside it, and the error box.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/small_items.h"
#include "ui_common/widgets/buttons.h"

class QVBoxLayout;
class QToolButton;

namespace quorvex {

// A rounded square in the primary colour with the icon on it.
QWidget* productMark(IconName icon, int size);

// Keeps its one child centred and at most `maxWidth` wide while the
// available width is `wideFrom` or more; full width below that.
class CappedColumn : public QWidget {
  Q_OBJECT
 public:
  CappedColumn(QWidget* child, int maxWidth, int wideFrom = 0, QWidget* parent = nullptr);
  QWidget* child() const { return child_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* child_;
  int maxWidth_;
  int wideFrom_;
};

// Wraps content in a vertical scroll area on the surface colour.
QWidget* scrollPage(QWidget* content, const QString& objectName);

using FieldValidator = std::function<std::optional<QString>(const QString&)>;

// Label, a one-line field, a counter against a reported (never enforced)
// limit, and the validator's message under the field.
class FormField : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    QString label;
    std::optional<QString> hint;
    std::optional<int> limit;
    bool secret = false;
    bool digitsOnly = false;
  };
  FormField(Options options, FieldValidator validator, QWidget* parent = nullptr);

  QLineEdit* edit() const { return edit_; }
  QString text() const { return edit_->text(); }
  void setText(const QString& text) { edit_->setText(text); }
  // Shows the validator's answer; true when the text passes.
  bool validate();
  void clearError();
  QString errorText() const;
  QLabel* errorLabel() const { return error_; }
  QLabel* counterLabel() const { return counter_; }
  // The eye button of a secret field.
  QToolButton* revealButton() const { return reveal_; }
  bool hidden() const { return edit_->echoMode() == QLineEdit::Password; }
  void setHidden(bool hidden);

 signals:
  void submitted();
  void edited(const QString& text);

 private:
  void updateCounter();
  Options options_;
  FieldValidator validator_;
  QLineEdit* edit_;
  QToolButton* reveal_ = nullptr;
  QLabel* counter_ = nullptr;
  QLabel* error_;
};

// The error box: radius 8 in the theme's error container colours.
class ErrorBox : public QLabel {
  Q_OBJECT
 public:
  explicit ErrorBox(QWidget* parent = nullptr);
  void setMessage(const std::optional<QString>& message);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace quorvex
