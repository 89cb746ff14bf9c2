#include "screens/settings/access_control_page.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "screens/settings/settings_list.h"
#include "state/state_container.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/toast/toast_host.h"
#include "ui_common/widgets/buttons.h"

namespace quorvex {

namespace {

QString say(const char* english, const char* key) {
  return localizedMessage(QString::fromUtf8(english), QString::fromLatin1(key));
}

}  // namespace

QStringList packageNamesIn(const QString& text) {
  static const QRegularExpression name(QStringLiteral(R"(^(?:android|[a-zA-Z]\w*(?:\.[a-zA-Z]\w*)+)$)"));
  QStringList out;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    const QString trimmed = line.trimmed();
    if (name.match(trimmed).hasMatch() && !out.contains(trimmed)) out << trimmed;
  }
  return out;
}

AccessControlPage::AccessControlPage(StateContainer& state, QWidget* parent)
    : PageScaffold(localizedMessage(QStringLiteral("Access control"), QStringLiteral("accessControl")), new QWidget,
                   parent),
      state_(state),
      working_(state.vpnSettingProvider.value().accessControlProps) {
  setObjectName(QStringLiteral("accessControlPage"));
  setSearchEnabled(false);
  setShowBack(true);
  auto* frame = new QVBoxLayout(body());
  frame->setContentsMargins(0, 0, 0, 0);
  rebuild();
}

AccessControlPage::~AccessControlPage() = default;

QStringList AccessControlPage::currentList() const {
  return working_.mode == AccessControlMode::acceptSelected ? working_.acceptList : working_.rejectList;
}

void AccessControlPage::setEnabled(bool enable) {
  if (working_.enable == enable) return;
  working_.enable = enable;
  changed_ = true;
  rebuild();
}

void AccessControlPage::setMode(AccessControlMode mode) {
  if (working_.mode == mode) return;
  working_.mode = mode;
  changed_ = true;
  rebuild();
}

void AccessControlPage::importFromClipboard() {
  const QString text = QApplication::clipboard()->text();
  const QStringList names = packageNamesIn(text);
  if (names.isEmpty()) {
    appLog(QStringLiteral("[access] clipboard import ignored: no valid package name (text length %1)").arg(text.size()));
    showToast(say("No valid package name on the clipboard", "accessImportNone"));
    return;
  }
  if (working_.mode == AccessControlMode::acceptSelected) working_.acceptList = names;
  else working_.rejectList = names;
  changed_ = true;
  appLog(QStringLiteral("[access] clipboard import: %1 names").arg(names.size()));
  rebuild();
}

void AccessControlPage::exportToClipboard() { QApplication::clipboard()->setText(currentList().join(QLatin1Char('\n'))); }

void AccessControlPage::save() {
  VpnProps next = state_.vpnSettingProvider.value();
  next.accessControlProps = working_;
  state_.vpnSettingProvider.set(std::move(next));
  changed_ = false;
}

QCoro::Task<> AccessControlPage::leave(QPointer<AccessControlPage> self) {
  if (!self) co_return;
  if (self->changed_) {
    auto asking = showTipDialog(self.data(),
                                localizedMessage(QStringLiteral("Do you want to save the changes?"),
                                                 QStringLiteral("saveChanges")));
    const std::optional<bool> answer = co_await std::move(asking);
    if (!self) co_return;
    if (answer == true) self->save();
  }
  emit self->left();
}

void AccessControlPage::rebuild() {
  clearLayout(body()->layout());
  QPointer<AccessControlPage> self(this);
  QList<QWidget*> rows;
  auto* enable = new ListItem({.title = localizedMessage(QStringLiteral("Access control"), QStringLiteral("accessControl")),
                               .subtitle = localizedMessage(QStringLiteral("Configure application access proxy"),
                                                            QStringLiteral("accessControlDesc"))},
                              SwitchToggle{working_.enable, [self](bool v) {
                                             if (self) self->setEnabled(v);
                                           }});
  enable->setObjectName(QStringLiteral("access-enable"));
  rows << enable;
  for (AccessControlMode mode : {AccessControlMode::acceptSelected, AccessControlMode::rejectSelected}) {
    const bool accept = mode == AccessControlMode::acceptSelected;
    auto* option = new ListItem(
        {.title = accept ? localizedMessage(QStringLiteral("Only allow selected app to enter VPN"),
                                            QStringLiteral("accessControlAllowDesc"))
                         : localizedMessage(QStringLiteral("The selected application will be excluded from VPN"),
                                            QStringLiteral("accessControlNotAllowDesc")),
         .subtitle = QString::number((accept ? working_.acceptList : working_.rejectList).size())},
        RadioOption{int(mode), int(working_.mode), [self](QVariant v) {
                      if (self) self->setMode(AccessControlMode(v.toInt()));
                    }});
    option->setObjectName(accept ? QStringLiteral("access-accept") : QStringLiteral("access-reject"));
    rows << option;
  }
  auto* empty = new QLabel(say("This desktop lists no installed apps. The stored list below is kept and can be "
                               "imported from or copied to the clipboard.",
                               "accessNoApps"));
  empty->setObjectName(QStringLiteral("accessEmpty"));
  empty->setWordWrap(true);
  empty->setProperty("textRole", QStringLiteral("muted"));
  empty->setContentsMargins(space::lg, space::md, space::lg, space::md);
  auto* list = new QLabel(currentList().isEmpty() ? QStringLiteral("—") : currentList().join(QLatin1Char('\n')));
  list->setObjectName(QStringLiteral("accessList"));
  list->setTextInteractionFlags(Qt::TextSelectableByMouse);
  list->setContentsMargins(space::lg, 0, space::lg, space::md);
  auto* buttons = new QWidget;
  auto* row = new QHBoxLayout(buttons);
  row->setContentsMargins(space::lg, 0, space::lg, 0);
  row->addWidget(tonalButton(say("Clipboard import", "clipboardImport"), QStringLiteral("accessImport"), [self] {
    if (self) self->importFromClipboard();
  }));
  row->addWidget(tonalButton(say("Export clipboard", "clipboardExport"), QStringLiteral("accessExport"), [self] {
    if (self) self->exportToClipboard();
  }));
  row->addStretch(1);
  row->addWidget(filledButton(localizedMessage(QStringLiteral("Save"), QStringLiteral("save")),
                              QStringLiteral("accessSave"), [self] {
                                if (self) self->save();
                              }));
  static_cast<QVBoxLayout*>(body()->layout())
      ->addWidget(settingsList(QStringLiteral("access-list"),
                               {settingsSection(std::nullopt, rows, true), empty, list, buttons}));
}

}  // namespace quorvex
