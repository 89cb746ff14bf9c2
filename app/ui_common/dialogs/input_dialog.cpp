#include "ui_common/dialogs/input_dialog.h"

#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "l10n/localized_message.h"

namespace quorvex {

namespace {
QWidget* fieldBox(std::initializer_list<QWidget*> fields) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  for (QWidget* f : fields)
    if (f) column->addWidget(f);
  return box;
}
}  // namespace

InputDialogView::InputDialogView(DialogRoute& route, InputDialogSpec spec)
    : DialogCard(spec.title, nullptr), route_(&route), spec_(std::move(spec)) {
  field_ = new DialogTextField(spec_.value, {spec_.labelText, spec_.hintText, spec_.maxLength, spec_.hardLimit,
                                             spec_.minLines, spec_.maxLines});
  static_cast<QVBoxLayout*>(layout())->insertWidget(1, fieldBox({field_}));
  reset_ = addAction(localizedMessage(QStringLiteral("Reset"), QStringLiteral("reset")), [this] {
    if (route_ && spec_.resetValue) route_->close(*spec_.resetValue);
  });
  actions()->insertSpacing(actions()->indexOf(reset_) + 1, 4);
  submit_ = addAction(localizedMessage(QStringLiteral("Submit"), QStringLiteral("submit")), [this] { submit(); });
  submit_->setProperty("kind", QStringLiteral("filled"));
  connect(field_, &DialogTextField::textEdited, this, [this] {
    field_->validate(spec_.validator);
    refreshReset();
  });
  connect(field_, &DialogTextField::submitted, this, &InputDialogView::submit);
  refreshReset();
  if (spec_.validateOnOpen && spec_.validator && spec_.validator(spec_.value)) {
    QPointer<InputDialogView> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self && self->route_ && !self->route_->isClosed()) self->field_->validate(self->spec_.validator);
    });
  }
  field_->edit()->setFocus();
}

void InputDialogView::refreshReset() {
  reset_->setVisible(spec_.resetValue.has_value() && *spec_.resetValue != field_->text());
}

void InputDialogView::submit() {
  if (!field_->validate(spec_.validator)) return;
  if (spec_.requireNonEmpty && field_->text().isEmpty()) return;
  if (route_) route_->close(field_->text());
}

QCoro::Task<std::optional<QString>> showInputDialog(InputDialogSpec spec, QPointer<QWidget> routeContext) {
  std::function<QWidget*(DialogRoute&)> builder = [spec](DialogRoute& route) {
    return new InputDialogView(route, spec);
  };
  const auto result = co_await showAppDialogRoute(std::move(builder), routeContext);
  if (!result) co_return std::nullopt;
  co_return result->toString();
}

InputDialogSpec settingsTextInputSpec(QString title, QString value, std::optional<QString> defaultValue) {
  InputDialogSpec spec;
  spec.title = std::move(title);
  spec.value = std::move(value);
  spec.resetValue = std::move(defaultValue);
  spec.validator = [](const QString& text) { return validateMaxLength(text, 2048); };
  spec.requireNonEmpty = true;
  spec.hardLimit = 4096;
  spec.minLines = 2;
  spec.maxLines = 10;
  return spec;
}

std::optional<QString> checkKeyValueField(const QString& text, int limit, const TextValidator& validator,
                                          const QString& fieldName) {
  if (auto error = validateMaxLength(text, limit)) return error;
  if (validator)
    if (auto error = validator(text)) return error;
  if (text.isEmpty())
    return localizedMessage(QStringLiteral("{x} cannot be empty"), QStringLiteral("emptyTip"), {fieldName});
  return std::nullopt;
}

KeyValueDialogView::KeyValueDialogView(DialogRoute& route, KeyValueDialogSpec spec)
    : DialogCard(spec.title, nullptr), route_(&route), spec_(std::move(spec)) {
  if (spec_.keyField)
    key_ = new DialogTextField(spec_.keyField->initial, {spec_.keyField->label, std::nullopt, spec_.keyMaxLength,
                                                         std::nullopt, 1, 3});
  value_ = new DialogTextField(spec_.valueField.initial, {spec_.valueField.label, std::nullopt,
                                                          spec_.valueMaxLength, std::nullopt, 1, 3});
  static_cast<QVBoxLayout*>(layout())->insertWidget(1, fieldBox({key_, value_}));
  confirm_ = addAction(localizedMessage(QStringLiteral("Confirm"), QStringLiteral("confirm")), [this] { confirm(); });
  confirm_->setProperty("kind", QStringLiteral("filled"));
  const auto keyName = [] { return localizedMessage(QStringLiteral("Key"), QStringLiteral("key")); };
  const auto valueName = [] { return localizedMessage(QStringLiteral("Value"), QStringLiteral("value")); };
  if (key_)
    connect(key_, &DialogTextField::textEdited, this, [this, keyName] {
      key_->validate([&](const QString& t) {
        return checkKeyValueField(t, spec_.keyMaxLength, spec_.keyField->validator, keyName());
      });
    });
  connect(value_, &DialogTextField::textEdited, this, [this, valueName] {
    value_->validate([&](const QString& t) {
      return checkKeyValueField(t, spec_.valueMaxLength, spec_.valueField.validator, valueName());
    });
  });
  connect(value_, &DialogTextField::submitted, this, &KeyValueDialogView::confirm);
  (key_ ? key_ : value_)->edit()->setFocus();
}

bool KeyValueDialogView::validateAll() {
  const QString keyName = localizedMessage(QStringLiteral("Key"), QStringLiteral("key"));
  const QString valueName = localizedMessage(QStringLiteral("Value"), QStringLiteral("value"));
  bool ok = true;
  if (key_)
    ok = key_->validate([&](const QString& t) {
      return checkKeyValueField(t, spec_.keyMaxLength, spec_.keyField->validator, keyName);
    });
  ok = value_->validate([&](const QString& t) {
         return checkKeyValueField(t, spec_.valueMaxLength, spec_.valueField.validator, valueName);
       }) && ok;
  return ok;
}

void KeyValueDialogView::confirm() {
  if (!validateAll() || !route_) return;
  KeyValueResult result{key_ ? std::optional<QString>(key_->text()) : std::nullopt, value_->text()};
  route_->close(QVariant::fromValue(result));
}

QCoro::Task<std::optional<KeyValueResult>> showKeyValueDialog(KeyValueDialogSpec spec,
                                                              QPointer<QWidget> routeContext) {
  std::function<QWidget*(DialogRoute&)> builder = [spec](DialogRoute& route) {
    return new KeyValueDialogView(route, spec);
  };
  const auto result = co_await showAppDialogRoute(std::move(builder), routeContext);
  if (!result) co_return std::nullopt;
  co_return result->value<KeyValueResult>();
}

}  // namespace quorvex
