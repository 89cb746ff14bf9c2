#pragma once
// Asking for one text value (a URL, a name, a port) and for a key and value
// pair. Invalid input never closes a dialog; dismissing yields none.
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <optional>
#include <utility>

#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/dialogs/text_field.h"
#include "ui_common/dialogs/validation.h"

class QPushButton;

namespace quorvex {

struct InputDialogSpec {
  QString title;
  QString value;
  std::optional<QString> labelText;
  std::optional<QString> hintText;
  std::optional<QString> resetValue;
  TextValidator validator;
  std::optional<int> maxLength;  // counter; the validator reports overruns
  bool validateOnOpen = false;
  // The settings text-input form: empty text is not submitted, typing stops
  // at a hard limit, and the box takes more lines.
  bool requireNonEmpty = false;
  std::optional<int> hardLimit;
  int minLines = 1;
  int maxLines = 5;
};

class InputDialogView : public DialogCard {
  Q_OBJECT
 public:
  InputDialogView(DialogRoute& route, InputDialogSpec spec);
  DialogTextField* field() const { return field_; }
  QPushButton* resetButton() const { return reset_; }
  QPushButton* submitButton() const { return submit_; }
  void submit();

 private:
  void refreshReset();
  QPointer<DialogRoute> route_;
  InputDialogSpec spec_;
  DialogTextField* field_;
  QPushButton* reset_;
  QPushButton* submit_;
};

QCoro::Task<std::optional<QString>> showInputDialog(InputDialogSpec spec, QPointer<QWidget> routeContext = nullptr);

// The settings text-input dialog: 2 to 10 lines, at most 4096 characters
// typed, more than 2048 rejected, Reset to the default when one is given.
InputDialogSpec settingsTextInputSpec(QString title, QString value, std::optional<QString> defaultValue);

struct KeyValueFieldSpec {
  QString initial;
  QString label;
  TextValidator validator;
};

struct KeyValueDialogSpec {
  QString title;
  std::optional<KeyValueFieldSpec> keyField;  // none: the value alone
  KeyValueFieldSpec valueField;
  int keyMaxLength = 1024;
  int valueMaxLength = 1024;
};

struct KeyValueResult {
  std::optional<QString> key;  // set when the dialog had a key field
  QString value;
  bool operator==(const KeyValueResult&) const = default;
};

// The key/value checks: the length limit, then the caller's validator,
// then emptiness (the localized emptyTip for `fieldName`).
std::optional<QString> checkKeyValueField(const QString& text, int limit, const TextValidator& validator,
                                          const QString& fieldName);

class KeyValueDialogView : public DialogCard {
  Q_OBJECT
 public:
  KeyValueDialogView(DialogRoute& route, KeyValueDialogSpec spec);
  DialogTextField* keyField() const { return key_; }
  DialogTextField* valueField() const { return value_; }
  QPushButton* confirmButton() const { return confirm_; }
  void confirm();

 private:
  bool validateAll();
  QPointer<DialogRoute> route_;
  KeyValueDialogSpec spec_;
  DialogTextField* key_ = nullptr;
  DialogTextField* value_;
  QPushButton* confirm_;
};

QCoro::Task<std::optional<KeyValueResult>> showKeyValueDialog(KeyValueDialogSpec spec,
                                                              QPointer<QWidget> routeContext = nullptr);

}  // namespace quorvex

Q_DECLARE_METATYPE(quorvex::KeyValueResult)
