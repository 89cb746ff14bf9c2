#include "screens/settings/ports_dialog.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "models/clash_config.h"
#include "screens/settings/settings_checks.h"
#include "state/state_container.h"
#include "ui_common/dialogs/text_field.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/widgets/buttons.h"

namespace quorvex {

namespace {

QString portText(int value) { return value > 0 ? QString::number(value) : QString(); }

}  // namespace

PortsDialog::PortsDialog(DialogRoute& route, StateContainer& state, std::function<std::optional<int>()> controllerPort)
    : DialogCard(localizedMessage(QStringLiteral("Port"), QStringLiteral("port")), new QWidget),
      route_(&route),
      state_(state),
      controllerPort_(std::move(controllerPort)) {
  const ClashConfig config = state_.patchClashConfigProvider.value();
  const struct {
    const char* english;
    const char* key;
    QString value;
  } specs[] = {
      {"Mixed Port", "mixedPort", QString::number(config.mixedPort)},
      {"Port", "port", portText(config.port)},
      {"Socks Port", "socksPort", portText(config.socksPort)},
      {"Redir Port", "redirPort", portText(config.redirPort)},
      {"Tproxy Port", "tproxyPort", portText(config.tproxyPort)},
  };
  auto* column = new QVBoxLayout(content());
  column->setContentsMargins(0, space::sm, 0, 0);
  column->setSpacing(space::md);
  for (const auto& spec : specs) {
    const QString label = localizedMessage(QString::fromLatin1(spec.english), QString::fromLatin1(spec.key));
    auto* field = new DialogTextField(spec.value, {.label = label, .maxLength = 5, .maxLines = 1});
    field->setObjectName(QStringLiteral("port-") + QString::fromLatin1(spec.key));
    field->setMinimumWidth(280);
    labels_ << label;
    fields_ << field;
    column->addWidget(field);
    connect(field, &DialogTextField::textEdited, this, [this] { validateAll(); });
  }
  QPointer<PortsDialog> self(this);
  expand_ = iconButton(IconName::moreVert, localizedMessage(QStringLiteral("More"), QStringLiteral("more")), [self] {
    if (self) self->setExpanded(!self->expanded_);
  });
  expand_->setObjectName(QStringLiteral("portsExpand"));
  actions()->insertWidget(0, expand_);
  actions()->insertStretch(1, 1);
  addAction(localizedMessage(QStringLiteral("Reset"), QStringLiteral("reset")), [self] { reset(self); })
      ->setObjectName(QStringLiteral("portsReset"));
  QPushButton* submitButton = addAction(localizedMessage(QStringLiteral("Submit"), QStringLiteral("submit")), [self] {
    if (self) self->submit();
  });
  submitButton->setObjectName(QStringLiteral("portsSubmit"));
  submitButton->setProperty("kind", QStringLiteral("filled"));
  setExpanded(false);
}

void PortsDialog::setExpanded(bool expanded) {
  expanded_ = expanded;
  for (int i = 1; i < fields_.size(); ++i) fields_[i]->setVisible(expanded);
  adjustSize();
}

bool PortsDialog::validateAll() {
  const std::optional<int> controller = controllerPort_ ? controllerPort_() : std::nullopt;
  bool ok = true;
  for (int i = 0; i < fields_.size(); ++i) {
    QStringList others;
    for (int j = 0; j < fields_.size(); ++j)
      if (j != i) others << fields_[j]->text();
    const QString label = labels_[i];
    const bool optional = i > 0;
    ok = fields_[i]->validate([label, others, optional, controller](const QString& text) {
           return portFieldError(text, label, others, optional, controller);
         }) &&
         ok;
  }
  // Error lines came or went: the card takes the height they need.
  adjustSize();
  return ok;
}

bool PortsDialog::submit() {
  // Every field is shown before it is judged, so no error hides.
  if (!expanded_) setExpanded(true);
  if (!validateAll()) return false;
  ClashConfig next = state_.patchClashConfigProvider.value();
  next.mixedPort = portFieldValue(fields_[0]->text());
  next.port = portFieldValue(fields_[1]->text());
  next.socksPort = portFieldValue(fields_[2]->text());
  next.redirPort = portFieldValue(fields_[3]->text());
  next.tproxyPort = portFieldValue(fields_[4]->text());
  state_.patchClashConfigProvider.set(std::move(next));
  if (route_) route_->close(true);
  return true;
}

QCoro::Task<> PortsDialog::reset(QPointer<PortsDialog> self) {
  if (!self) co_return;
  auto asking = showTipDialog(self.data(), localizedMessage(QStringLiteral("Make sure to reset"), QStringLiteral("resetTip")));
  const std::optional<bool> answer = co_await std::move(asking);
  if (answer != true || !self) co_return;
  ClashConfig next = self->state_.patchClashConfigProvider.value();
  next.mixedPort = 7890;
  next.port = 0;
  next.socksPort = 0;
  next.redirPort = 0;
  next.tproxyPort = 0;
  self->state_.patchClashConfigProvider.set(std::move(next));
  if (self->route_) self->route_->close(true);
}

}  // namespace quorvex
